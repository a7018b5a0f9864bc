// The Elgato card as a user meets it, against the fake light that
// elgato.sh announces on the network:
//   node elgato.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the light,
// which accounts.json then holds with its light count; the done page says
// to restart, and the card now offers an update with its status. Any console
// error, page error or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "BW33J1A02345", name: "Desk key", ip: "192.0.2.2", model: "Elgato Key Light", firmware: "1.0.3",
                lights: 1 }];

await cardTest("elgato.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "elgato",
    card: ["Elgato Key Light, Ring Light and Light Strip in the Home app", "Add Elgato lights"],
    form: ["The light's IP address", "Leave it empty to look for Elgato lights on your network", "Continue"],
    done: ["Elgato lights is linked.", "Desk key (Light)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's elgato: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 light added. Adding a light again updates its address.", "Update Elgato lights"],
  }));
