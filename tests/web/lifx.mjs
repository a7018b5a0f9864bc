// The LIFX card as a user meets it, against the fake bulb that lifx.sh
// runs on the network:
//   node lifx.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the bulb
// by broadcast, which accounts.json then holds under its label; the done
// page lists it by name alone and says to restart, and the card now offers
// an update with its status. Any console error, page error or CSP
// violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "d073d500001a", name: "Desk lamp", ip: "192.0.2.2", product: 27, firmware: "3.70" }];

await cardTest("lifx.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "lifx",
    card: ["LIFX bulbs and light strips in the Home app, on your home network without the LIFX cloud.", "Add LIFX"],
    form: ["The light's IP address", "Leave it empty to add every LIFX light that answers", "Continue"],
    done: ["LIFX is linked.", "Desk lamp", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's lifx: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 light added. Adding a light again updates its address.", "Update LIFX"],
  }));
