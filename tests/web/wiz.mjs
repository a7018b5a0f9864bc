// The WiZ card as a user meets it, against the fake bulb that wiz.sh puts on
// the network:
//   node wiz.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the bulb,
// saves it under its default name and ends on the restart text; the card
// then says what is set up. Any console error, page error or CSP violation
// fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "a8bb50d2c1f0", name: "WiZ Light C1F0", ip: "192.0.2.30", model: "ESP01_SHRGB1C_31",
                kind: "color", firmware: "1.22.0" }];

await cardTest("wiz.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "wiz",
    card: ["WiZ and Philips WiZ bulbs and plugs in the Home app", "Add WiZ lights and plugs"],
    form: ["The device's IP address", "Leave it empty to add every WiZ light and plug that answers", "Continue"],
    done: ["WiZ lights and plugs is linked.", "WiZ Light C1F0 (Light)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's wiz: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 light or plug added. Adding a device again updates its address.",
      "Update WiZ lights and plugs"],
  }));
