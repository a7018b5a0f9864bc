// The PowerView card as a user meets it, against the fake gateway that
// powerview.sh serves on the network:
//   node powerview.mjs BASE CHROMIUM SERVER STATE
// A host name and an address where no hub answers are refused, writing
// nothing; the gateway's address adds it, which accounts.json then holds,
// and the done page names its shades. Any console error, page error or CSP
// violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("powerview.mjs", async (a, state) => {
  includes(await a.body(), ["Hunter Douglas PowerView shades in the Home app"], "on the add page's card");
  await a.go("/add/powerview");
  includes(await a.body(), ["The hub's IP address", "Set up your shades in the PowerView app first."],
           "on the card's page");

  await a.submit("form.add-step", { ip: "hub.local" });
  includes(await a.body(), ["\"hub.local\" isn't an IP address like 192.168.1.20"], "refusing a name");
  await a.submit("form.add-step", { ip: "192.0.2.2" });
  includes(await a.body(), ["No PowerView hub answered at that address."], "where no hub answers");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.3" });
  includes(await a.body(), ["Kitchen (Shade)", "Shade 12 (Shade)"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.powerview;
  expect(list?.length === 1 && list[0].serial === "GW3SERIAL" && list[0].gen === 3 && list[0].shades.length === 2,
         `accounts.json's powerview: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 PowerView hub added. Adding a hub again updates its address and shades."],
           "on the card once added");
});
