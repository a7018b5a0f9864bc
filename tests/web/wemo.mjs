// The Wemo card as a user meets it, against the fake Wemo that wemo.sh
// runs on the network:
//   node wemo.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the Wemo
// over SSDP, which accounts.json then holds; the done page says to restart,
// and the card now offers an update with its status. Any console error,
// page error or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

const want = [{ id: "221617K0101234", name: "Porch light", host: "192.0.2.2:49153", kind: "lightswitch",
                model: "LightSwitch", firmware: "WeMo_WW_2.00.11057.PVT-OWRT-LS", mac: "24F5A2C0FFEE" }];

await cardTest("wemo.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "wemo",
    card: ["Belkin Wemo plugs, light switches and dimmers in the Home app", "Add Wemo"],
    form: ["The Wemo's IP address", "Continue"],
    done: ["Wemo is linked.", "Porch light (light switch)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's wemo: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 Wemo added. Adding a Wemo again updates its address.", "Update Wemo"],
  }));
