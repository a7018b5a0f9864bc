// The Midea card as a user meets it, against the fake unit that midea.sh
// puts on the network:
//   node midea.mjs BASE CHROMIUM SERVER STATE
// A host name is refused on the page; an empty address finds the unit by
// broadcast, which accounts.json then holds; the done page says to
// restart, and the card then shows its status. Any console error, page
// error or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: 123456, host: "192.0.2.2", serial: "FAKESERIAL", version: 2 }];

await cardTest("midea.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "midea",
    field: "host",
    bad: "kitchen",
    refused: '"kitchen" isn\'t an IP address',
    card: ["A Midea air conditioner (or one sold under another name", "Add Midea air conditioner"],
    form: ["IP address", "Token (newer units)", "Key (newer units)", "Name in the Home app", "Continue"],
    done: ["Air conditioner 123456 (air conditioner)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's midea: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 air conditioner. Adding one again updates its address."],
  }));
