// The Levoit (VeSync) card and device page as a user meets them, against
// the fake VeSync cloud that vesync.sh starts:
//   node vesync.mjs BASE CHROMIUM SERVER STATE
// A country that isn't one is refused before anything is sent; the card
// then signs in (the account lives in the other region) and lists the
// humidifier saved. Its page hides it from Home and shows it again. Any
// console error, page error or CSP violation fails.
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

async function addVeSync(a, state) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.vesync;
  let body = await a.body();
  expect(body.includes("Levoit humidifiers: on and off, mist level and humidity in the Home app."),
    `no VeSync card:\n${body}`);
  await a.go("/add/vesync");
  await a.submit("form.add-step", { email: "a@b.c", password: "wrong" });
  body = await a.body();
  expect(body.includes("VeSync refused the email or password"), `no refusal:\n${body}`);
  expect(saved() === undefined, "accounts.json was written after a refusal");

  await a.go("/add/vesync");
  await a.submit("form.add-step", { email: "a@b.c", password: "password" });
  body = await a.body();
  expect(body.includes("Bedroom (LV600S)"), `no humidifier at the end:\n${body}`);
  const list = saved() || [];
  expect(list.length === 1 && list[0].email === "a@b.c" && list[0].session.region === "EU" && !("password" in list[0]),
    `accounts.json's vesync: ${JSON.stringify(list)}`);

  await a.go("/device/vesync:h1");
  body = await a.body();
  for (const line of ["LV600S", "VeSync account", "a@b.c", "LUH-A602S-WUS", "2.0.1", "Show in Home"]) {
    expect(body.includes(line), `no "${line}" on the humidifier's page:\n${body}`);
  }
  for (const show of [false, true]) {
    const box = await a.page.$("#device-form input[type=checkbox]");
    expect(box, "no Show in Home toggle");
    if ((await box.evaluate((el) => el.checked)) !== show) await box.click();
    await settle(a.page, "post", () => a.page.click("#device-form button[type=submit]"));
    body = await a.body();
    expect(body.includes("Saved."), `no notice after saving:\n${body}`);
    const hidden = saved()[0].hidden || [];
    expect(hidden.includes("h1") === !show, `the account saved as ${JSON.stringify(saved()[0])}`);
  }
}

await cardTest("vesync.mjs", addVeSync);
