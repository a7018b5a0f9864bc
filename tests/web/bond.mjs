// The Bond card as a user meets it, against the fake bridge that bond.sh
// serves on the network:
//   node bond.mjs BASE CHROMIUM SERVER STATE
// A bridge outside its token window gets the power-cycle advice and a wrong
// token is refused, both writing nothing; the right token adds the bridge,
// which accounts.json then holds, and the done page names its devices. Any
// console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("bond.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.bond;
  includes(await a.body(), ["Ceiling fans, shades and fireplaces on a Bond Bridge"], "on the add page's card");
  await a.go("/add/bond");
  includes(await a.body(), ["The bridge's IP address", "Token", "Unplug your Bond Bridge and plug it back in."],
           "on the card's page");

  await a.submit("form.add-step", { ip: "192.0.2.2" });
  includes(await a.body(), ["Unplug your Bond Bridge and plug it back in, then add it again within 10 minutes."],
           "outside the token window");
  await a.submit("form.add-step", { ip: "192.0.2.2", bond_token: "wrong" });
  includes(await a.body(), ["the Bond Bridge at 192.0.2.2 didn't take that token; check it in the Bond app"],
           "refusing the token");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", bond_token: "9e3f0b1c2d4a5e6f" });
  includes(await a.body(), ["Ceiling Fan (Fan)", "Bedroom Shade (Shade)", "Fireplace (Fireplace)", "Porch Light (Light)"],
           "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].bondid === "ZZBL12345" && list[0].token === "9e3f0b1c2d4a5e6f" &&
         list[0].devices.length === 4, `accounts.json's bond: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 Bond Bridge added. Adding a bridge again updates its address and devices."],
           "on the card once added");
});
