// The Daikin card as a user meets it, against the fake adapter that
// daikin.sh puts on the network:
//   node daikin.mjs BASE CHROMIUM SERVER STATE
// Both fields are asked for: a malformed address is refused on the page;
// the fake's address with a name adds the unit, which accounts.json then
// holds under that name; the done page says to restart, and the card now
// offers an update with its status. Any console error, page error or CSP
// violation fails.
import { cardTest, expect, includes, stateJSON } from "./client.mjs";

const want = [{ id: "a1b2c3d4e5f6", name: "Lounge", host: "192.0.2.2", model: "0AB9", firmware: "1.14.48",
                fan: true, swing: true, outdoor: true }];

await cardTest("daikin.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.daikin;
  includes(await a.body(), ["Daikin air conditioners and heat pumps with a Wi-Fi adapter", "Add Daikin"],
           "on the add page's card");
  await a.go("/add/daikin");
  includes(await a.body(), ["The unit's IP address", "Name", "Continue"], "on the card's page");
  const required = await a.page.$$eval("form.add-step input[required]", (els) => els.map((e) => e.name).sort().join(","));
  expect(required === "ip,name", `required inputs: ${required}`);

  await a.submit("form.add-step", { ip: "10.0.0.300", name: "Lounge" });
  includes(await a.body(), [`"10.0.0.300" isn't an IP address like 192.168.1.20`], "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", name: "Lounge" });
  includes(await a.body(), ["Daikin is linked.", "Lounge", "Restart the helper to finish."], "on the done page");
  const list = saved();
  expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's daikin: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(),
           ["Already set up: 1 air conditioner added. Adding a unit again updates its address.", "Update Daikin"],
           "on the card once added");
});
