// The Awair card as a user meets it, against the fake monitor that
// awair.sh serves on the network:
//   node awair.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page and writes nothing; the
// monitor's address with a name adds it, which accounts.json then holds with
// the CO2 level a new monitor gets, and the done page names it with its
// model. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("awair.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.awair;
  includes(await a.body(), ["Awair air quality monitors in the Home app", "Add Awair"], "on the add page's card");
  await a.go("/add/awair");
  includes(await a.body(), ["The monitor's IP address", "turn it on for each monitor"], "on the card's page");

  await a.submit("form.add-step", { ip: "10.0.0.300" });
  includes(await a.body(), ["\"10.0.0.300\" isn't an IP address like 192.168.1.20"], "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", name: "Bedroom" });
  includes(await a.body(), ["Awair is linked.", "Bedroom (Awair Element)", "Restart the helper to finish."],
           "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].id === "awair-element_5821" && list[0].name === "Bedroom" &&
         list[0].co2_alert === 1000, `accounts.json's awair: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 monitor added. Adding a monitor again updates its address.",
                            "Update Awair"], "on the card once added");
});
