// The Broadlink card as a user meets it, against the emulated blaster that
// broadlink.sh puts on the network:
//   node broadlink.mjs BASE CHROMIUM SERVER STATE
// A host name is refused and writes nothing; the blaster's address and a
// name add it, which accounts.json then holds, and the done page names it
// and says to restart; the card then shows its status; the remove card
// takes it out of accounts.json again. Any console error, page error or
// CSP violation fails.
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

const want = [{ mac: "34ea34c1a2b3", ip: "192.0.2.2", type: 10039, name: "Den" }];

await cardTest("broadlink.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.broadlink;
  includes(await a.body(), ["Broadlink RM remotes in the Home app as switches", "Add Broadlink"], "on the add page's card");
  await a.go("/add/broadlink");
  includes(await a.body(), ["The device's IP address", "Your router's list of devices shows it", "Name",
                            "The Broadlink app's name otherwise"], "on the card's page");

  await a.submit("form.add-step", { ip: "kitchen", name: "Den" });
  includes(await a.body(), ['"kitchen" isn\'t an IP address like 192.168.1.20'], "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", name: "Den" });
  includes(await a.body(), ["Den", "Restart the helper to finish."], "on the done page");
  expect(JSON.stringify(saved()) === JSON.stringify(want), `accounts.json's broadlink: ${JSON.stringify(saved())}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 device added. Adding a device again updates its address and keeps its codes.",
                            "Update Broadlink"], "on the card once added");

  await a.go("/add/remove");
  includes(await a.body(), ["Broadlink Den"], "on the remove card");
  await a.page.click("form.add-step input[name=remove]");
  await a.page.click("form.add-step input[name=confirm]");
  await settle(a.page, "post", () => a.page.click("form.add-step button[type=submit]"));
  includes(await a.body(), ["Removed 1 device.", "Broadlink Den"], "once removed");
  expect((saved() ?? []).length === 0, `accounts.json's broadlink after the removal: ${JSON.stringify(saved())}`);
});
