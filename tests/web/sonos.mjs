// The Sonos card as a user meets it, against the fake household that
// sonos.sh puts on the network:
//   node sonos.mjs BASE CHROMIUM SERVER STATE
// An address with a path, and one where nothing answers, are refused on the
// page and write nothing; one speaker's address adds the household, which
// accounts.json then holds, and the done page names its rooms and says to
// restart; the card then shows its status, the devices page lists the system,
// and the remove page takes it off again. Any console error, page error or
// CSP violation fails.
import { cardTest, expect, includes, removeSaved, stateJSON } from "./client.mjs";

const kitchen = "RINCON_347E5C0A1B2C01400";
const lounge = "RINCON_347E5C0A1B2D01400";
const player = (id, room, host) => ({ id, room, model: "One", firmware: "79.1-56030", host });
const want = [{ id: lounge, host: "192.0.2.3", players: [player(kitchen, "Kitchen", "192.0.2.2"),
  player(lounge, "Lounge", "192.0.2.3")] }];

await cardTest("sonos.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.sonos;
  includes(await a.body(), ["Each Sonos room in the Home app", "Add Sonos"], "on the add page's card");
  await a.go("/add/sonos");
  includes(await a.body(), ["IP address", "Continue"], "on the card's page");

  await a.submit("form.add-step", { host: "192.0.2.3/xml" });
  includes(await a.body(), ['"192.0.2.3/xml" isn\'t an IP address'], "refusing the path");
  await a.submit("form.add-step", { host: "192.0.2.5" });
  includes(await a.body(), ["no Sonos speaker answers at 192.0.2.5"], "where nothing answers");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { host: "192.0.2.3" });
  includes(await a.body(), ["Kitchen (Sonos)", "Lounge (Sonos)", "Restart the helper to finish."], "on the done page");
  expect(JSON.stringify(saved()) === JSON.stringify(want), `accounts.json's sonos: ${JSON.stringify(saved())}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 2 rooms. Adding one again finds new rooms and addresses.", "Update Sonos"],
    "on the card once added");

  // The devices page lists the saved system with the address it was added from.
  await a.go("/devices");
  includes(await a.body(), ["Sonos (2 rooms)", "192.0.2.3"], "on the devices page");

  await removeSaved(a, `Sonos system ${lounge} (2 rooms): Kitchen, Lounge`);
  expect((saved() ?? []).length === 0, `accounts.json's sonos after the remove: ${JSON.stringify(saved())}`);
});
