// The Android TV card and device page as a user meets them, against the
// fake TV that androidtv.sh runs on the network:
//   ATV_TV_LOG=LOG node androidtv.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; with the address left empty
// the TV is found and asked for its code, which the fake prints in LOG;
// typed in, the TV is paired and saved. Its page under Devices shows what
// the helper knows and links to the app clean-up; saving it changes the
// name, an input's label, adds an input opened by keys and chooses the input
// at on; an empty address is refused and changes nothing. Any console
// error, page error or CSP violation fails.
import { readFileSync } from "node:fs";
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

const saved = (state) => stateJSON(state, "bridge/accounts.json")?.androidtv;

// The last code the fake TV showed, once it has shown one more than seen.
async function shownCode(seen) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const codes = readFileSync(process.env.ATV_TV_LOG, "utf8").split("\n").filter((l) => l.startsWith("code "));
    if (codes.length > seen) return codes[codes.length - 1].slice(5).trim();
    expect(Date.now() < deadline, "the fake TV showed no code");
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function fill(page, name, value) {
  const sel = `#device-form [name="${name}"]`;
  await page.$eval(sel, (el) => (el.value = ""));
  await page.type(sel, value);
}

await cardTest("androidtv.mjs", async (a, state) => {
  let body = await a.body();
  expect(body.includes("An Android TV or Google TV"), `no Android TV card on the add page:\n${body}`);
  await a.go("/add/androidtv");
  body = await a.body();
  for (const t of ["The TV's address", "Leave empty to look for TVs on this network.", "Find the TV and show its code"]) {
    expect(body.includes(t), `no "${t}" on the card's page:\n${body}`);
  }

  await a.submit("form.add-step", { host: "my tv" });
  body = await a.body();
  expect(body.includes('"my tv" isn\'t an address like 192.168.1.20 or a name like livingroom-tv.local'),
         `the malformed address was not refused:\n${body}`);
  expect(saved(state) === undefined, "a refused address saved a TV");

  await a.submit("form.add-step", { host: "" });
  body = await a.body();
  expect(body.includes("Type the six-character code Living Room shows now."), `no code page:\n${body}`);
  await a.submit("form.add-step", { code: await shownCode(0) });
  body = await a.body();
  for (const t of ["Living Room (Television)", "Its inputs, the app it opens at on, its name and its address are on its page"]) {
    expect(body.includes(t), `no "${t}" on the done page:\n${body}`);
  }
  const list = saved(state);
  expect(list?.length === 1 && list[0].host === "192.0.2.2" && list[0].instance === "Living Room" &&
         /^[0-9a-f]{64}$/.test(list[0].pin), `accounts.json's androidtv: ${JSON.stringify(list)}`);
  const id = list[0].id;

  // The device page.
  await a.go(`/device/androidtv:${id}`);
  body = await a.body();
  for (const t of ["Living Room", "Television", "192.0.2.2", "Its own name", "Change apps and home screen"]) {
    expect(body.includes(t), `no "${t}" on the device page:\n${body}`);
  }
  const value = (name) => a.page.$eval(`#device-form [name="${name}"]`, (el) => el.value);
  const labels = [await value("l.inputs.0.label"), await value("l.inputs.1.label"), await value("l.inputs.2.label")];
  expect(JSON.stringify(labels) === JSON.stringify(["YouTube TV", "Prime Video", "Apple TV"]),
         `the default inputs on the page: ${labels}`);
  const href = await a.page.$eval('a[href^="/add/androidtv-apps"]', (el) => el.getAttribute("href"));
  expect(href === "/add/androidtv-apps?host=192.0.2.2", `the clean-up link is ${href}`);

  const page = a.page;
  await fill(page, "f.name", "Den");
  await fill(page, "f.on_input", "live");
  await fill(page, "l.inputs.0.label", "YT TV");
  await fill(page, "l.inputs.3.id", "live");
  await fill(page, "l.inputs.3.label", "Live TV");
  await fill(page, "l.inputs.3.keys", "home\ndown*2\nok");
  await settle(page, "post", () => page.click("#device-form button[type=submit]"));
  body = await a.body();
  expect(body.includes("Saved."), `the page was not saved:\n${body}`);
  const e = saved(state)[0];
  expect(e.name === "Den" && e.on_input === "live" && e.inputs.length === 4 && e.inputs[0].label === "YT TV" &&
         JSON.stringify(e.inputs[3]) === JSON.stringify({ id: "live", label: "Live TV", keys: ["home", "down*2", "ok"] }) &&
         e.instance === "Living Room", `the saved entry: ${JSON.stringify(e)}`);

  await fill(page, "f.host", " ");
  await settle(page, "post", () => page.click("#device-form button[type=submit]"));
  body = await a.body();
  expect(body.includes("Not saved: \"\" isn't an address like 192.168.1.20 or a name like livingroom-tv.local"),
         `an empty address was not refused:\n${body}`);
  expect(JSON.stringify(saved(state)[0]) === JSON.stringify(e), "a refused page changed the entry");
});
