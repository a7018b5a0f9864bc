// The Enphase card as a user meets it, against the fake gateway and cloud
// that enphase.sh puts on the network (the gateway's pin in $ENPHASE_PIN):
//   node enphase.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused, and so is a gateway of firmware 7 without
// a sign-in; with the Enlighten email and password it is added and the page
// ends on the restart text; the card then says what is set up. Any console
// error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("enphase.mjs", async (a, state) => {
  includes(await a.body(), ["Your solar panels in the Home app", "Add Enphase solar"], "on the add page's card");
  await a.go("/add/enphase");
  includes(await a.body(), ["IP address", "Enlighten email", "Enlighten password", "Name in the Home app", "Continue"],
    "on the card's page");
  const form = (fields) => a.submit("form.add-step", { host: "", email: "", password: "", name: "", ...fields });

  await form({ host: "my envoy" });
  includes(await a.body(), ['"my envoy" isn\'t an IP address'], "refusing the address");
  await form({ host: "192.0.2.30" });
  includes(await a.body(), ["the gateway runs firmware D7.6.175, which needs your Enlighten email and password"],
    "refusing a gateway without a sign-in");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused gateway wrote accounts.json");

  await form({ host: "https://192.0.2.30", email: "me@example.com", password: "secret-pw-9", name: "Roof" });
  includes(await a.body(), ["Enphase solar is linked.", "Roof (solar gateway)", "Restart the helper to finish."],
    "on the done page");
  const saved = stateJSON(state, "bridge/accounts.json")?.enphase;
  expect(saved?.length === 1 && saved[0].serial === "122233445566" && saved[0].host === "192.0.2.30" &&
    saved[0].pin === process.env.ENPHASE_PIN && saved[0].token?.split(".").length === 3 && saved[0].consumption,
  `accounts.json's enphase: ${JSON.stringify(saved)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 solar gateway. Adding one again updates its address and sign-in.",
    "Update Enphase solar"], "on the card once added");
});
