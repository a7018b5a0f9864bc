// The SimpliSafe card and device pages as a user meets them, against the
// fake SimpliSafe cloud that simplisafe.sh starts:
//   node simplisafe.mjs BASE CHROMIUM SERVER STATE
// The card's first step takes what Home may do and shows the sign-in
// button; the callback address the sign-in page ends on is pasted, and the
// systems and sensors saved are listed. The entry sensor's page then hides
// it from Home and shows it again. Any console error, page error or CSP
// violation fails.
import https from "node:https";
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

// Where the fake sign-in page sends the browser: the app's callback address.
function callback(url) {
  return new Promise((resolve, reject) => {
    // The test's own fake on loopback, whose certificate no root signs.
    https.get(url, { rejectUnauthorized: false }, (res) => {
      res.resume();
      resolve(res.headers.location || "");
    }).on("error", reject);
  });
}

async function addSimpliSafe(a, state) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.simplisafe;
  let body = await a.body();
  expect(body.includes("SimpliSafe 3 alarms: arm and disarm from the Home app"), `no SimpliSafe card:\n${body}`);
  await a.go("/add/simplisafe");
  await a.page.select("form.add-step select[name=control]", "arm-only");
  await settle(a.page, "post", () => a.page.click("form.add-step button[type=submit]"));
  body = await a.body();
  expect(body.includes("SimpliSafe only lets other programs in through its own sign-in page."),
    `no paste step:\n${body}`);
  expect(body.includes("Sign in to SimpliSafe"), `no sign-in button:\n${body}`);
  expect(saved() === undefined, "accounts.json was written before the sign-in");
  const link = await a.page.$$eval("a", (as) => as.map((x) => x.href).find((h) => h.includes("/authorize?")));
  expect(link && link.includes("code_challenge_method=S256"), `no sign-in address: ${link}`);
  const pasted = await callback(link);
  expect(pasted.startsWith("com.simplisafe.mobile://"), `the sign-in page sent ${pasted}`);

  await a.submit("form.add-step", { pasted: "nothing to see" });
  body = await a.body();
  expect(body.includes("that doesn't hold a SimpliSafe sign-in code; copy the whole line again"),
    `no refusal of a paste without a code:\n${body}`);

  await a.submit("form.add-step", { pasted: `Failed to launch '${pasted}' because the scheme has no handler.` });
  body = await a.body();
  for (const line of ["SimpliSafe (alarm)", "Front door (Entry Sensor)", "Hall keypad (Keypad)",
                      "Door lock (Smart Lock)"]) {
    expect(body.includes(line), `no "${line}" at the end:\n${body}`);
  }
  const list = saved() || [];
  expect(list.length === 1 && list[0].user_id === 4242 && list[0].control === "arm-only",
    `accounts.json's simplisafe: ${JSON.stringify(list)}`);

  // The entry sensor's page: its facts, and the toggle that takes it out of Home.
  const key = "/device/simplisafe:BASE1234:en1";
  await a.go(key);
  body = await a.body();
  for (const line of ["Door or window sensor", "Serial number", "en1", "Show in Home"]) {
    expect(body.includes(line), `no "${line}" on the sensor's page:\n${body}`);
  }
  const sensor = () => saved()[0].systems[0].sensors.find((s) => s.serial === "en1");
  for (const show of [false, true]) {
    const box = await a.page.$("#device-form input[type=checkbox]");
    expect(box, "no Show in Home toggle");
    if ((await box.evaluate((el) => el.checked)) !== show) await box.click();
    await settle(a.page, "post", () => a.page.click("#device-form button[type=submit]"));
    body = await a.body();
    expect(body.includes("Saved."), `no notice after saving:\n${body}`);
    expect(Boolean(sensor().hidden) === !show, `the sensor saved as ${JSON.stringify(sensor())}`);
  }
  await a.go("/device/simplisafe:BASE1234:lk1");
  body = await a.body();
  expect(body.includes("arm and lock; disarming and unlocking stay in SimpliSafe's app"),
    `no control text on the lock's page:\n${body}`);
}

await cardTest("simplisafe.mjs", addSimpliSafe);
