// The Daikin card as a user meets it, against the fake adapter that
// daikin.sh puts on the network:
//   node daikin.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the unit
// by broadcast, which accounts.json then holds; the done page says to
// restart, and the card now offers an update with its status. Any console
// error, page error or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "a1b2c3d4e5f6", name: "Living", host: "192.0.2.2", model: "0AB9", firmware: "1.14.48",
                fan: true, swing: true, outdoor: true }];

await cardTest("daikin.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "daikin",
    card: ["Daikin air conditioners and heat pumps with a Wi-Fi adapter", "Add Daikin"],
    form: ["The unit's IP address", "Continue"],
    done: ["Daikin is linked.", "Living", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's daikin: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 air conditioner added. Adding a unit again updates its address.", "Update Daikin"],
  }));
