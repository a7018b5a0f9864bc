// The Tuya card as a user meets it, against the fake plug that tuya.sh
// serves on the network:
//   node tuya.mjs BASE CHROMIUM SERVER STATE
// A short local key and a wrong one are refused on the page and write
// nothing; the right key adds the plug, which accounts.json then holds, and
// the done page names what it shows. Any console error, page error or CSP
// violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("tuya.mjs", async (a, state) => {
  includes(await a.body(), ["Tuya, Smart Life and other Tuya-based plugs and lights"], "on the add page's card");
  await a.go("/add/tuya");
  includes(await a.body(), ["Device ID", "Local key", "From the Tuya developer site; see the docs page"],
           "on the card's page");

  await a.submit("form.add-step", { id: "bf0011", key: "0123456789abcde", ip: "192.0.2.2" });
  includes(await a.body(), ["a local key is 16 characters; check it was copied whole"], "refusing a short key");
  await a.submit("form.add-step", { id: "bf0011", key: "fedcba9876543210", ip: "192.0.2.2" });
  includes(await a.body(), ["The device didn't accept that local key."], "refusing a wrong key");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { id: "bf0011", key: "0123456789abcdef", ip: "192.0.2.2" });
  includes(await a.body(), ["Tuya 0011 (2 outlets)"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.tuya;
  expect(list?.length === 1 && list[0].id === "bf0011" && list[0].version === "3.4" && list[0].switches === 2,
         `accounts.json's tuya: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 device added. Adding a device again updates its address and key."],
           "on the card once added");
});
