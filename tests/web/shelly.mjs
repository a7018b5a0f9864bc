// The Shelly card as a user meets it, against the fake relay that shelly.sh
// serves on the network:
//   node shelly.mjs BASE CHROMIUM SERVER STATE
// A malformed address and a missing password are refused on the page and
// write nothing; the address with the password adds the relay, which
// accounts.json then holds; the done page says to restart, and the card then
// shows its status. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("shelly.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.shelly;
  includes(await a.body(), ["Shelly relays, plugs, dimmers and roller shutters"], "on the add page's card");
  await a.go("/add/shelly");
  includes(await a.body(), ["The Shelly's IP address", "Its password", "Show its relays in Home as"], "on the card's page");

  await a.submit("form.add-step", { ip: "shelly.local" });
  includes(await a.body(), ["\"shelly.local\" isn't an IP address like 192.168.1.50"], "refusing the address");
  await a.submit("form.add-step", { ip: "192.0.2.2" });
  includes(await a.body(), ["this Shelly has a password: type the one set in the Shelly app"], "asking for the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", password: "hall pass" });
  includes(await a.body(), ["Hall", "Restart the helper to finish."], "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].mac === "a8032ab1c0de" && list[0].password === "hall pass" &&
         list[0].mode === "switch" && JSON.stringify(list[0].parts) === '["switch:0"]',
         `accounts.json's shelly: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 device. Adding the same Shelly again updates it."], "on the card once added");
});
