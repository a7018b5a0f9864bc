// The Hatch card as a user meets it, against the fake cloud hatch.sh
// serves:
//   node hatch.mjs BASE CHROMIUM SERVER STATE
// With the page's own checks taken off, a missing password is refused by
// the card; a wrong password is refused with the card's message, shown
// nowhere on the page; neither writes accounts.json. The right one saves
// the account with its Rest+ (the device without a thing name left out),
// the done page says to restart, and the card then shows its status. Any
// console error, page error or CSP violation fails.
import { isDeepStrictEqual } from "node:util";
import { cardTest, expect, stateJSON } from "./client.mjs";

const email = "parent@example.com";
const password = "hatch pass 1";
const want = [{
  email, password,
  devices: [{ id: 41, name: "Nursery", product: "restPlus", thingName: "rest-thing-1", macAddress: "AA:BB:CC:00:00:41" }],
}];

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("hatch.mjs", async (a, state) => {
  const accounts = () => stateJSON(state, "bridge/accounts.json");
  includes(await a.body(), ["Hatch Rest+ and Rest 2nd gen sound machines in the Home app"], "on the add page's card");
  await a.go("/add/hatch");
  includes(await a.body(), ["Email", "Password"], "on the card's page");

  // A browser that doesn't check required fields reaches the card itself.
  await a.page.$$eval("form.add-step [required]", (els) => els.forEach((el) => el.removeAttribute("required")));
  await a.submit("form.add-step", { email, password: "" });
  includes(await a.body(), ["type the email and password of the Hatch app"], "refusing a missing password");
  expect(accounts() === null, "a missing password wrote accounts.json");

  await a.submit("form.add-step", { email, password: "wrong pass 9" });
  let body = await a.body();
  includes(body, ["Hatch refused the email or password"], "refusing a wrong password");
  expect(!body.includes("wrong pass 9"), `the typed password is on the page:\n${body}`);
  expect(accounts() === null, "a refused sign-in wrote accounts.json");

  await a.submit("form.add-step", { email: ` ${email} `, password });
  body = await a.body();
  includes(body, ["Hatch is linked.", "Nursery (Hatch Rest+)", "Restart the helper to finish."], "on the done page");
  expect(!body.includes("Old Rest"), `a device without a thing name was shown:\n${body}`);
  const list = accounts()?.hatch;
  expect(isDeepStrictEqual(list, want), `accounts.json's hatch: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 sound machine. Adding the account again updates its devices and password."],
    "on the card once added");
});
