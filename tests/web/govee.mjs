// The Govee card as a user meets it, against the fake light that govee.sh
// puts on the network:
//   node govee.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page and writes nothing; an empty
// form scans, saves the light and ends on the restart text; the card then
// says what is set up. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("govee.mjs", async (a, state) => {
  includes(await a.body(), ["Govee lights in the Home app", "Add Govee light"], "on the add page's card");
  await a.go("/add/govee");
  includes(await a.body(), ["IP address", "Name in the Home app", "Continue"], "on the card's page");

  await a.submit("form.add-step", { ip: "10.0.0.300" });
  includes(await a.body(), ['"10.0.0.300" isn\'t an IP address'], "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { ip: "" });
  includes(await a.body(), ["Govee light is linked.", "Govee H6159 (light)", "Restart the helper to finish."],
    "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.govee;
  const want = [{ id: "1F:80:C5:32:32:36:72:4E", ip: "192.0.2.40", sku: "H6159" }];
  expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's govee: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 light. Adding one again updates its address.", "Update Govee light"],
    "on the card once added");
});
