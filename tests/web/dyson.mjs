// The Dyson card as a user meets it, with the fan's broker and the fake fan
// that dyson.sh puts on the network (the sticker in $DYSON_SSID and
// $DYSON_WIFI, the fan's address in $DYSON_HOST, the hash the fan expects
// in $DYSON_HASH):
//   node dyson.mjs BASE CHROMIUM SERVER STATE
// A Wi-Fi name of no known fan and an address with a prefix are refused on
// the page and write no accounts.json; the sticker's name and password
// with the address save the fan with the password's hash alone; the done
// page says to restart, and the card then shows its status. Any console
// error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

const { DYSON_SSID: ssid, DYSON_WIFI: wifi, DYSON_HOST: host, DYSON_HASH: hash } = process.env;
const serial = ssid.replace(/^DYSON-/, "").replace(/-\d+$/, "");

await cardTest("dyson.mjs", async (a, state) => {
  includes(await a.body(), ["A Dyson Pure Cool or Hot+Cool as an air purifier in the Home app", "Add Dyson fan"],
    "on the add page's card");
  await a.go("/add/dyson");
  includes(await a.body(), ["Wi-Fi name on the sticker", "Wi-Fi password on the sticker", "IP address",
    "Name in the Home app", "Continue"], "on the card's page");
  const form = (fields) => a.submit("form.add-step", { ssid, password: wifi, host, name: "", ...fields });

  await form({ ssid: "DYSON-NN2-EU-HEA0000A-999" });
  includes(await a.body(), ["type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438"],
    "refusing a product of no known fan");
  await form({ host: `${host}/24` });
  includes(await a.body(), ["type the fan's IP address, shown in your router's list of devices"],
    "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused fan wrote accounts.json");

  await form({ ssid: ` ${ssid.toLowerCase()} `, name: "Bedroom" });
  includes(await a.body(), ["Bedroom (fan)", "Restart the helper to finish."], "on the done page");
  const saved = stateJSON(state, "bridge/accounts.json")?.dyson;
  const want = [{ id: serial, product: "438", host, password: hash, name: "Bedroom" }];
  expect(JSON.stringify(saved) === JSON.stringify(want), `accounts.json's dyson: ${JSON.stringify(saved)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 fan. Adding one again updates its address and password.",
    "Update Dyson fan"], "on the card once added");
});
