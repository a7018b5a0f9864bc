// The ratgdo card as a user meets it, against the fake board that ratgdo.sh
// serves on the network:
//   node ratgdo.mjs BASE CHROMIUM SERVER STATE
// An address with a port and a missing password are refused on the page and
// write nothing; the address with the password adds the board, which
// accounts.json then holds, and the done page names what it shows. Any
// console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("ratgdo.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.ratgdo;
  includes(await a.body(), ["A ratgdo board with the ESPHome firmware"], "on the add page's card");
  await a.go("/add/ratgdo");
  includes(await a.body(), ["IP address", "Web password, if you set one", "Name in the Home app"], "on the card's page");

  await a.submit("form.add-step", { host: "192.0.2.2:80" });
  includes(await a.body(), ["\"192.0.2.2:80\" isn't an IP address"], "refusing the port");
  await a.submit("form.add-step", { host: "192.0.2.2" });
  includes(await a.body(), ["the ratgdo wants its web password; type it and try again"], "asking for the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { host: "192.0.2.2", password: "gar@ge pw", name: "Garage" });
  includes(await a.body(), ["Garage (garage door)"], "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].id === "240ac4123456" && list[0].password === "gar@ge pw",
         `accounts.json's ratgdo: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 garage door. Adding one again updates its address."],
           "on the card once added");
});
