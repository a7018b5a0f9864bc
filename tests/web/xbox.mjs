// The Xbox card as a user meets it:
//   node xbox.mjs BASE CHROMIUM SERVER STATE
// A live ID that is not 16 letters and digits is refused on the page and
// nothing is saved; the console's address and live ID save it, with the
// name given, and the card then shows its status. Any console error, page
// error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

await cardTest("xbox.mjs", async (a, state) => {
  const body = await a.body();
  expect(body.includes("Xbox One and Xbox Series consoles"), `no Xbox card on the add page:\n${body}`);
  await a.go("/add/xbox");
  let page = await a.body();
  for (const t of ["The console's address", "Xbox Live device ID", "Name in Home"]) {
    expect(page.includes(t), `no "${t}" on the card's page:\n${page}`);
  }
  await a.submit("form.add-step", { address: "192.0.2.2", liveid: "FD00-1234", name: "Game room" });
  page = await a.body();
  expect(page.includes("the live ID has 16 letters and digits, such as FD00123456789ABC"), `no refusal:\n${page}`);
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused live ID wrote accounts.json");

  await a.submit("form.add-step", { address: "192.0.2.2", liveid: "fd00123456789abc", name: "Game room" });
  page = await a.body();
  expect(page.includes("Game room (Xbox)"), `no "Game room (Xbox)" on the done page:\n${page}`);
  const list = stateJSON(state, "bridge/accounts.json")?.xbox;
  const want = [{ id: "FD00123456789ABC", name: "Game room", address: "192.0.2.2:5050" }];
  expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's xbox: ${JSON.stringify(list)}`);
  await a.go("/add");
  page = await a.body();
  expect(page.includes("Already set up: 1 consoles. Add another console here."), `no status on the card:\n${page}`);
});
