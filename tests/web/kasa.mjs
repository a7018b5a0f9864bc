// The TP-Link Kasa card as a user meets it, against the fake devices that
// kasa.sh puts on the network:
//   node kasa.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the plug
// and the strip, saves both and ends on the restart text; the card then
// says what is set up. Any console error, page error or CSP violation fails.
import { addByAddress, cardTest, expect } from "./client.mjs";

await cardTest("kasa.mjs", (a, state) =>
  addByAddress(a, state, {
    key: "kasa",
    card: ["TP-Link Kasa", "Add TP-Link Kasa"],
    form: ["The device's IP address", "Leave it empty to add every Kasa device that answers"],
    done: ["TP-Link Kasa is linked.", "Lamp (Outlet)", "Desk (Outlets)", "Restart the helper to finish."],
    saved(list) {
      expect(list && list.length === 2, `accounts.json: ${JSON.stringify(list)}`);
      expect(list[0].ip === "192.0.2.2" && list[0].kind === "outlet", `the plug: ${JSON.stringify(list[0])}`);
      expect(list[1].ip === "192.0.2.3" && list[1].sockets.length === 2 && list[1].sockets[1].name === "Radio",
        `the strip: ${JSON.stringify(list[1])}`);
    },
    after: ["Update TP-Link Kasa",
      "Already set up: 2 devices added. Adding a device again updates its address and sockets."],
  }));
