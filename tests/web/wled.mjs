// The WLED card as a user meets it, against the fake controller that
// wled.sh announces on the network:
//   node wled.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the light,
// which accounts.json then holds; the done page says to restart, and the
// card now offers an update with its status. Any console error, page error
// or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "a1b2c3d4e5f6", name: "Desk strip", ip: "192.0.2.2", model: "WLED esp32", firmware: "0.14.4",
                leds: 30 }];

await cardTest("wled.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "wled",
    card: ["LED strips run by WLED as lights in the Home app", "Add WLED"],
    form: ["The light's IP address", "Continue"],
    done: ["WLED is linked.", "Desk strip (Light)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's wled: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 light added. Adding a light again updates its address.", "Update WLED"],
  }));
