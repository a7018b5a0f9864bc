// The deCONZ card as a user meets it, against the fake gateway that
// deconz.sh runs on the network:
//   node deconz.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the
// gateway over SSDP and pairs with it, which accounts.json then holds; the
// done page lists its devices and says to restart, and the card now offers
// an update with its status. Any console error, page error or CSP violation
// fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

await cardTest("deconz.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "deconz",
    card: ["Zigbee lights, plugs, blinds and sensors on a Phoscon or deCONZ gateway", "Add deCONZ"],
    form: ["In the Phoscon app, open Gateway, Advanced, and press Authenticate app.", "The gateway's IP address",
           "API key", "Continue"],
    done: ["deCONZ is linked.", "Desk lamp (Light)", "Hall motion (Motion sensor)", "Restart the helper to finish."],
    saved(list) {
      expect(list?.length === 1 && list[0].bridge_id === "00212EFFFF0A0B0C" && list[0].host === "192.0.2.2:80" &&
             list[0].key === "E2EKEY0123" && list[0].devices?.length === 2,
             `accounts.json's deconz: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 deCONZ gateway added. Adding a gateway again updates its address and devices.",
            "Update deCONZ"],
  }));
