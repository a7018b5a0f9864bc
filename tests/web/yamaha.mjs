// The Yamaha card as a user meets it, against the fake MusicCast receiver
// that yamaha.sh runs on the network:
//   node yamaha.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty form finds the
// receiver over SSDP, which accounts.json then holds; the done page says to
// restart, and the card now offers an update with its status; the receiver
// added again by address under a name takes that name in its place. Any
// console error, page error or CSP violation fails.
import { addByAddress, cardTest, expect, stateJSON } from "./client.mjs";

const zones = [
  { id: "main", name: "Living Room", inputs: [{ id: "hdmi1", name: "Apple TV" }, { id: "hdmi2", name: "HDMI 2" },
    { id: "tuner", name: "Radio" }, { id: "net_radio", name: "Net Radio" }], max: 161, step: 1 },
  { id: "zone2", inputs: [{ id: "tuner", name: "Radio" }, { id: "hdmi1", name: "Apple TV" }], max: 161, step: 1 },
];
const saved = (name) => [{ id: "AC44F2853F6B", name, host: "192.0.2.2", model: "RX-V6A", zones }];

await cardTest("yamaha.mjs", async (a, state) => {
  await addByAddress(a, state, {
    key: "yamaha",
    card: ["Yamaha MusicCast receivers and sound bars as TVs in the Home app", "Add Yamaha"],
    form: ["The receiver's IP address", "Leave it empty to look for Yamaha receivers on your network", "Continue"],
    done: ["Yamaha is linked.", "Living Room (RX-V6A, 2 zones)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(saved("Living Room")), `accounts.json's yamaha: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 Yamaha receiver added. Adding a receiver again updates its address and picks up new inputs.",
            "Update Yamaha"],
  });
  await a.go("/add/yamaha");
  await a.submit("form.add-step", { ip: "192.0.2.2", name: "Den" });
  const body = await a.body();
  expect(body.includes("Den (RX-V6A, 2 zones)"), `no "Den (RX-V6A, 2 zones)" on the done page:\n${body}`);
  const list = stateJSON(state, "bridge/accounts.json")?.yamaha;
  expect(JSON.stringify(list) === JSON.stringify(saved("Den")), `accounts.json's yamaha: ${JSON.stringify(list)}`);
});
