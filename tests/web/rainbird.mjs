// The Rain Bird card as a user meets it, against the fake module that
// rainbird.sh serves on the network:
//   node rainbird.mjs BASE CHROMIUM SERVER STATE
// An address with a scheme and a wrong password are refused on the page and
// write nothing; the right password reads the controller and offers its
// four zones, and saving with every zone ticked writes the controller with
// no shown-zone list. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("rainbird.mjs", async (a, state) => {
  includes(await a.body(), ["A sprinkler controller with a LNK WiFi module"], "on the add page's card");
  await a.go("/add/rainbird");
  includes(await a.body(), ["The controller's address", "The controller's password"], "on the card's page");

  await a.submit("form.add-step", { addr: "https://192.0.2.2", password: "garden-pw" });
  includes(await a.body(), ["type the controller's address, such as 192.168.1.20"], "refusing a scheme");
  await a.submit("form.add-step", { addr: "192.0.2.2", password: "wrong" });
  includes(await a.body(), ["the controller refused the password"], "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { addr: "192.0.2.2", password: "garden-pw" });
  includes(await a.body(), ["Found a Rain Bird ESP-TM2 with 4 zones.", "Zones to show in the Home app", "Zone 4"],
           "on the zone choice");
  await a.submit("form.add-step", { name: "Garden" });
  includes(await a.body(), ["Garden, zone 1", "Garden, zone 4"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.rainbird;
  expect(list?.length === 1 && list[0].serial === "0000A1B2C3D4E5F6" && list[0].scheme === "https" &&
         list[0].show_zones === undefined && list[0].name === "Garden",
         `accounts.json's rainbird: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 controller in Home."], "on the card once added");
});
