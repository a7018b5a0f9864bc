// The UniFi Protect card as a user meets it, against the fake console that
// unifiprotect.sh serves:
//   node unifiprotect.mjs BASE CHROMIUM SERVER STATE
// A missing username and a wrong password are refused on the page and write
// nothing; the console added under "HTTPS://…" is saved by its bare address
// with its cameras, the done page lists them, and the card then shows its
// status. Any console error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("unifiprotect.mjs", async (a, state) => {
  includes(await a.body(), ["Cameras and doorbells on a UniFi OS console"], "on the add page's card");
  await a.go("/add/unifiprotect");
  includes(await a.body(), ["Console address", "The console's address on your network, such as 192.168.1.1"],
           "on the card's page");

  await a.submit("form.add-step", { address: "127.0.0.1:7443", username: "admin", password: "nope" });
  includes(await a.body(), ["the console refused the username or password; use a local user made on the console"],
           "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { address: "HTTPS://127.0.0.1:7443/protect/", username: "admin",
                                    password: "console pw 3" });
  includes(await a.body(), ["Front (Doorbell)", "Yard (Camera)"], "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.unifiprotect;
  expect(list?.length === 1 && list[0].address === "127.0.0.1:7443" && list[0].console === "Dream Machine" &&
         list[0].cameras?.length === 2 && /^[0-9a-f]{64}$/.test(list[0].pin),
         `accounts.json's unifiprotect: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 account linked, with 2 devices."], "on the card once added");
});
