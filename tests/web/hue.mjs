// The Hue fade card as a user meets it, against the fake bridge that hue.sh
// announces on the network:
//   node hue.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the bridge,
// the next step pairs with it, and the fade fields make a fade that hue.json
// then holds. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

async function addFade(a, state) {
  const hueFile = () => stateJSON(state, "bridge/hue.json");
  expect((await a.body()).includes("Make a Hue light fade"), "no Hue card on the add page");
  await a.go("/add/hue");
  await a.submit("form.add-step", { addr: "192.0.2.2/evil" });
  let body = await a.body();
  expect(body.includes("192.0.2.2/evil isn't an IP address or a host name"), `no refusal of the address:\n${body}`);
  expect(hueFile() === null, "a refused address wrote hue.json");

  await a.submit("form.add-step", { addr: "" });
  body = await a.body();
  expect(body.includes("Press the round button on top of the Hue bridge"), `no pairing prompt:\n${body}`);
  expect(body.includes("Hue Bridge - 1A2B (192.0.2.2)"), `the announced bridge is not offered:\n${body}`);

  await a.submit("form.add-step", {});
  body = await a.body();
  expect(body.includes("The bridge is paired. Now the fade:"), `not paired:\n${body}`);
  const saved = hueFile();
  expect(saved && saved.hue.bridge_ip === "192.0.2.2" && saved.hue.bridge_id === "001788FFFE000001",
    `hue.json after pairing: ${JSON.stringify(saved)}`);
  expect(saved.hue.app_key === "app-key-secret", "the key was not saved");
  expect(!body.includes("app-key-secret"), "the page shows the key");
  const lights = await a.page.$$eval("form.add-step select[name=light] option", (os) => os.map((o) => o.textContent));
  expect(lights.includes("Shelf") && lights.includes("Desk, in Office"), `lamps offered: ${lights}`);

  await a.page.select("form.add-step select[name=light]", "light:l1");
  await a.page.select("form.add-step select[name=length]", "30m");
  await a.page.select("form.add-step select[name=end]", "10");
  await a.submit("form.add-step", { fade: "Bedtime" });
  body = await a.body();
  expect(body.includes("Bedtime is made"), `no end page:\n${body}`);
  expect(body.includes("Bedtime: Desk, over 30 minutes"), `no found line:\n${body}`);
  const done = hueFile();
  expect(JSON.stringify(done.lights) === JSON.stringify([{ label: "Desk", light_id: "l1", name: "Desk" }]),
    `lights: ${JSON.stringify(done.lights)}`);
  expect(JSON.stringify(done.fades) ===
      JSON.stringify([{ end_brightness: 10, fade: "30m0s", light: "Desk", name: "Bedtime" }]),
    `fades: ${JSON.stringify(done.fades)}`);
}

await cardTest("hue.mjs", addFade);
