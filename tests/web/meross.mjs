// The Meross card as a user meets it, against the fake cloud and strip that
// meross.sh serves:
//   node meross.mjs BASE CHROMIUM SERVER STATE
// A host name and a wrong password are refused on the page and write
// nothing; the address with the account's e-mail and password adds the
// strip, which accounts.json then holds with its key; the card then shows
// its status. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("meross.mjs", async (a, state) => {
  includes(await a.body(), ["Meross smart plugs and power strips"], "on the add page's card");
  await a.go("/add/meross");
  includes(await a.body(), ["Meross email", "Meross password", "Used once to get the plug's key, and not kept.",
                            "Plug's IP address", "Name in Home"], "on the card's page");

  const account = { email: "me@example.com", password: "plug pass 7" };
  await a.submit("form.add-step", { ...account, ip: "plug.local" });
  includes(await a.body(), ["type the plug's IP address, such as 192.168.1.60"], "refusing the address");
  await a.submit("form.add-step", { ...account, password: "nope", ip: "192.0.2.2" });
  includes(await a.body(), ["Meross didn't accept that email and password"], "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { ...account, ip: "192.0.2.2:80", name: "Office" });
  includes(await a.body(), ["Office (2 outlets)"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.meross;
  expect(list?.length === 1 && list[0].id === "strip-2" && list[0].ip === "192.0.2.2" &&
         list[0].key === "acct-key-e2e" && JSON.stringify(list[0].channels) === '["Office All","Lamp"]',
         `accounts.json's meross: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 plug. Adding a plug again updates its address and key."],
           "on the card once added");
});
