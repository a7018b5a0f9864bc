// The Tasmota card as a user meets it, against the fake board that
// tasmota.sh serves on the network:
//   node tasmota.mjs BASE CHROMIUM SERVER STATE
// An address with a port and a wrong password are refused on the page and
// write nothing; the address with the password adds the board, which
// accounts.json then holds, and the done page names what it shows. Any
// console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("tasmota.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.tasmota;
  includes(await a.body(), ["Plugs, switches and bulbs running Tasmota"], "on the add page's card");
  await a.go("/add/tasmota");
  includes(await a.body(), ["The device's IP address", "Its web password"], "on the card's page");

  await a.submit("form.add-step", { ip: "192.0.2.2:80" });
  includes(await a.body(), ["\"192.0.2.2:80\" isn't an IP address like 192.168.1.20"], "refusing the port");
  await a.submit("form.add-step", { ip: "192.0.2.2", password: "wrong" });
  includes(await a.body(), ["the device at 192.0.2.2 wants its web password, or refused the one given"],
           "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", password: "web pass&1" });
  includes(await a.body(), ["Kitchen (2 outlets and Light)"], "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].id === "240ac4c0ffee" && list[0].password === "web pass&1" && list[0].light === 3,
         `accounts.json's tasmota: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 device added. Adding a device again updates its address and password."],
           "on the card once added");
});
