// The Yeelight card as a user meets it, against the fake bulb that
// yeelight.sh puts on the network:
//   node yeelight.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the bulb,
// saves it under its made-up name and ends on the restart text; the card
// then says what is set up. Any console error, page error or CSP violation
// fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "000000000015243f", name: "Yeelight color 243F", ip: "192.0.2.30", model: "color",
                firmware: "18", ct: true, color: true }];

await cardTest("yeelight.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "yeelight",
    card: ["Yeelight bulbs and light strips in the Home app", "Add Yeelight"],
    form: ["The light's IP address", "Leave it empty to add every Yeelight that answers", "Continue"],
    done: ["Yeelight is linked.", "Yeelight color 243F", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's yeelight: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 light added. Adding a light again updates its address.", "Update Yeelight"],
  }));
