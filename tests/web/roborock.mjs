// The Roborock card as a user meets it, against the fake vacuum that
// roborock.sh serves on the network:
//   node roborock.mjs BASE CHROMIUM SERVER STATE
// A host name and a short token are refused on the page and write nothing;
// the address with the token adds the vacuum, which accounts.json then
// holds, and the done page names it. Any console error, page error or CSP
// violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

const token = "00112233445566778899aabbccddeeff";

await cardTest("roborock.mjs", async (a, state) => {
  includes(await a.body(), ["Roborock and Xiaomi robot vacuums"], "on the add page's card");
  await a.go("/add/roborock");
  includes(await a.body(), ["IP address", "Token", "Name in Home"], "on the card's page");

  await a.submit("form.add-step", { ip: "vacuum.local", vacuum_token: token });
  includes(await a.body(), ["type the vacuum's IP address, such as 192.168.1.40"], "refusing a name");
  await a.submit("form.add-step", { ip: "192.0.2.2", vacuum_token: "abc" });
  includes(await a.body(), ["the token is 32 letters and digits (0 to 9, a to f)"], "refusing the token");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ip: "192.0.2.2", vacuum_token: token, name: "Upstairs" });
  includes(await a.body(), ["Upstairs (Robot Vacuum)"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.roborock;
  expect(list?.length === 1 && list[0].id === 195939070 && list[0].token === token,
         `accounts.json's roborock: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 vacuum. Adding a vacuum again updates its address and token."],
           "on the card once added");
});
