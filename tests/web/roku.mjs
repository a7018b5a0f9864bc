// The Roku card as a user meets it, against the fake Roku TV that roku.sh
// runs on the network:
//   node roku.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty form finds the Roku
// over SSDP, which accounts.json then holds; the done page says to restart,
// and the card now offers an update with its status; the Roku added again
// by address under a name takes that name in its place. Any console error,
// page error or CSP violation fails.
import { addByAddress, cardTest, expect, stateJSON } from "./client.mjs";

const apps = [{ id: "tvinput.hdmi2", name: "Apple TV" }, { id: "tvinput.dtv", name: "Live TV" },
              { id: "12", name: "Netflix" }];
const saved = (name) => [{ id: "X01900ABCDEF", name, ip: "192.0.2.2", model: "55S425", firmware: "11.5.0", tv: true,
                           apps }];

await cardTest("roku.mjs", async (a, state) => {
  await addByAddress(a, state, {
    key: "roku",
    card: ["Roku players and Roku TVs in the Home app as TVs", "Add Roku"],
    form: ["The Roku's IP address", "Leave it empty to look for Rokus on your network", "Continue"],
    done: ["Roku is linked.", "Living Room (TV, 3 apps)", "Restart the helper to finish."],
    saved(list) {
      expect(JSON.stringify(list) === JSON.stringify(saved("Living Room")), `accounts.json's roku: ${JSON.stringify(list)}`);
    },
    after: ["Already set up: 1 Roku added. Adding a Roku again updates its address and picks up newly installed apps.",
            "Update Roku"],
  });
  await a.go("/add/roku");
  await a.submit("form.add-step", { ip: "192.0.2.2", name: "Den" });
  const body = await a.body();
  expect(body.includes("Den (TV, 3 apps)"), `no "Den (TV, 3 apps)" on the done page:\n${body}`);
  const list = stateJSON(state, "bridge/accounts.json")?.roku;
  expect(JSON.stringify(list) === JSON.stringify(saved("Den")), `accounts.json's roku: ${JSON.stringify(list)}`);
});
