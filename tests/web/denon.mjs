// The Denon card as a user meets it, against the fake receiver that
// denon.sh puts on the network:
//   node denon.mjs BASE CHROMIUM SERVER STATE
// An address with a port, and one where nothing answers, are refused on the
// page and write nothing; the receiver's address with a name adds it, which
// accounts.json then holds; the done page says to restart, the card then
// offers an update with its status, the devices page lists it, and the remove
// page takes the receiver off again. Any console error, page error or CSP
// violation fails.
import { cardTest, expect, includes, removeSaved, stateJSON } from "./client.mjs";

const want = [{ id: "0005cd1a2b3c", host: "192.0.2.2", name: "Living Room", brand: "Denon", model: "AVR-X3800H",
  mac: "00:05:cd:1a:2b:3c" }];

await cardTest("denon.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.denon;
  includes(await a.body(), ["An AV receiver as a TV in the Home app", "Add Denon or Marantz receiver"],
    "on the add page's card");
  await a.go("/add/denon");
  includes(await a.body(), ["IP address", "Name in the Home app", "Continue"], "on the card's page");

  await a.submit("form.add-step", { host: "192.0.2.2:23" });
  includes(await a.body(), ['"192.0.2.2:23" isn\'t an IP address'], "refusing the port");
  await a.submit("form.add-step", { host: "192.0.2.5" });
  includes(await a.body(), ["no Denon or Marantz receiver answers at 192.0.2.5"], "where nothing answers");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { host: " 192.0.2.2 ", name: "Living Room" });
  includes(await a.body(), ["Living Room (receiver)", "Restart the helper to finish."], "on the done page");
  expect(JSON.stringify(saved()) === JSON.stringify(want), `accounts.json's denon: ${JSON.stringify(saved())}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 receiver. Adding one again updates its address.",
    "Update Denon or Marantz receiver"], "on the card once added");

  // The devices page lists the saved receiver with its address.
  await a.go("/devices");
  includes(await a.body(), ["Denon or Marantz receiver", "Living Room", "192.0.2.2"], "on the devices page");

  await removeSaved(a, "Living Room (receiver)");
  expect((saved() ?? []).length === 0, `accounts.json's denon after the remove: ${JSON.stringify(saved())}`);
});
