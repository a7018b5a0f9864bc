// The Nuki card as a user meets it, against the fake bridge that nuki.sh
// serves on the network:
//   node nuki.mjs BASE CHROMIUM SERVER STATE
// Before the bridge's button is pressed the card says to press it, and a
// wrong token is refused, both writing nothing; the right token adds the
// bridge, which accounts.json then holds, and the done page names its
// locks. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("nuki.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.nuki;
  includes(await a.body(), ["Nuki Smart Locks and Openers on a Nuki Bridge"], "on the add page's card");
  await a.go("/add/nuki");
  includes(await a.body(), ["The bridge's IP address", "Token", "Press the button on the Nuki Bridge"],
           "on the card's page");

  await a.submit("form.add-step", { ip: "10.77.0.2" });
  includes(await a.body(), ["Press the button on your Nuki Bridge until its light turns on"], "before the button");
  await a.submit("form.add-step", { ip: "10.77.0.2", nuki_token: "wrong" });
  includes(await a.body(), ["the Nuki Bridge at 10.77.0.2 didn't take that token; check it in the Nuki app"],
           "refusing the token");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "10.77.0.2", nuki_token: "c0ffee1234" });
  includes(await a.body(), ["Front Door (Smart Lock)", "Intercom (Opener)"], "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].bridge_id === "536912345" && list[0].token === "c0ffee1234" &&
         list[0].devices.length === 2, `accounts.json's nuki: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 Nuki Bridge added. Adding a bridge again updates its address and locks."],
           "on the card once added");
});
