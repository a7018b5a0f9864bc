// The Android TV clean-up as a user meets it from a TV's device page, against
// the fake TV that androidtv-apps.sh runs:
//   node androidtv-apps.mjs BASE CHROMIUM SERVER STATE TV
// The address comes in the query; Connect reads the TV and shows its choices
// ticked as offered; with only Netflix ticked, Continue turns it off, the
// record holds the change with its undo, and the end page names the TV.
// Any console error, page error or CSP violation fails.
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

const tv = process.argv[6];

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("androidtv-apps.mjs", async (a, state) => {
  await a.go(`/add/androidtv-apps?host=${encodeURIComponent(tv)}`);
  includes(await a.body(), ["Change a Google TV's apps and home screen", "turn on USB debugging"], "on the flow's page");
  const host = await a.page.$eval("form.add-step [name=host]", (el) => el.value);
  expect(host === tv, `the address field holds "${host}"`);

  await settle(a.page, "post", () => a.page.click("form.add-step button[type=submit]"));
  includes(await a.body(), ["Connected to the Epson EF-21 (Android 12). Its app list is backed up. Choose what to change.",
                            "Sponsored rows on the home screen", "Then add it to the Home app"], "on the choices");
  const ticked = await a.page.$$eval("form.add-step input[type=checkbox]:checked", (els) => els.map((e) => e.value));
  expect(JSON.stringify(ticked) === JSON.stringify(["off:com.google.android.tvrecommendations",
    "off:com.google.android.feedback", "off:com.android.printspooler", "screensaver", "anim", "debugoff", "yes"]),
         `ticked at first: ${JSON.stringify(ticked)}`);

  await a.page.$$eval("form.add-step input[type=checkbox]", (els) => {
    for (const e of els) e.checked = e.value === "off:com.netflix.ninja";
  });
  await settle(a.page, "post", () => a.page.click("form.add-step button[type=submit]"));
  includes(await a.body(), ["Cleaned up the Epson EF-21.", "Turned off Netflix",
                            "To change more or undo any of it later, turn debugging on again"], "on the end page");

  const record = stateJSON(state, "bridge/androidtv-clean.json");
  expect(record?.length === 1 && record[0].serial === "XK427" && record[0].changes.length === 1 &&
         record[0].changes[0].undo === "pm enable com.netflix.ninja", `the record: ${JSON.stringify(record)}`);
});
