// The Harmony card as a user meets it, against the fake hub harmony.sh
// puts on the network:
//   node harmony.mjs BASE CHROMIUM SERVER STATE
// Run without BRIVANTA_HARMONY_ORIGIN (as the helper then is), the card
// names the missing setting for a good address and saves nothing. With it,
// a blank and a malformed address are refused and write no accounts.json;
// the hub's address adds it with its activities, which accounts.json then
// holds, the done page says to restart, and the card shows its status. Any
// console error, page error or CSP violation fails.
import { isDeepStrictEqual } from "node:util";
import { cardTest, expect, stateJSON } from "./client.mjs";

const want = [{
  id: "12345678", host: "192.0.2.2", domain: "svcs.myharmony.com", name: "Living Room",
  activities: [{ id: "-1", label: "PowerOff" }, { id: "101", label: "Watch TV" }, { id: "102", label: "Listen to Music" }],
}];

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("harmony.mjs", async (a, state) => {
  const accounts = () => stateJSON(state, "bridge/accounts.json");
  includes(await a.body(), ["Logitech Harmony Hub", "Each Harmony activity as a switch in the Home app."],
    "on the add page's card");
  await a.go("/add/harmony");
  includes(await a.body(), ["IP address", "Name in the Home app"], "on the card's page");

  if (!process.env.BRIVANTA_HARMONY_ORIGIN) {
    await a.submit("form.add-step", { host: "192.0.2.2" });
    const body = await a.body();
    includes(body, ["harmony: the hub's web-application origin isn't set (BRIVANTA_HARMONY_ORIGIN)"],
      "without the origin setting");
    // Nothing was asked of the hub, so the card must not say it didn't answer.
    expect(!body.includes("no Harmony Hub answers"), `blamed the hub for the missing setting:\n${body}`);
    expect(accounts() === null, "an add without the origin setting wrote accounts.json");
    return;
  }

  for (const [typed, refused] of [
    ["  ", "type the hub's IP address"],
    ["192.0.2.2:8088", '"192.0.2.2:8088" isn\'t an IP address'],
  ]) {
    await a.submit("form.add-step", { host: typed });
    includes(await a.body(), [refused], `refusing "${typed}"`);
    expect(accounts() === null, `a refused address "${typed}" wrote accounts.json`);
  }

  await a.submit("form.add-step", { host: " 192.0.2.2 ", name: "Living Room" });
  includes(await a.body(), ["Logitech Harmony Hub is linked.", "Living Room (2 activities)",
                            "Restart the helper to finish."], "on the done page");
  const list = accounts()?.harmony;
  expect(isDeepStrictEqual(list, want), `accounts.json's harmony: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 hub. Adding it again reads its activities and address again."],
    "on the card once added");
});
