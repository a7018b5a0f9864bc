// The Kumo card as a user meets it, against the fake Kumo Cloud and unit
// that kumo.sh serves on the network:
//   node kumo.mjs BASE CHROMIUM SERVER STATE
// A wrong password is refused on the page and writes nothing; the right one
// signs in, and the done page names the unit found and the one skipped;
// accounts.json then holds the unit without the cloud password, and the
// card shows its status. Any console error, page error or CSP violation
// fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("kumo.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.kumo;
  includes(await a.body(), ["Mitsubishi heat pumps with a Kumo Cloud Wi-Fi adapter"], "on the add page's card");
  await a.go("/add/kumo");
  includes(await a.body(), ["Email", "Password"], "on the card's page");

  await a.submit("form.add-step", { email: "me@example.com", password: "wrong" });
  includes(await a.body(), ["Kumo Cloud didn't accept that email and password"], "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused sign-in wrote accounts.json");

  await a.submit("form.add-step", { email: "me@example.com", password: "kumo pass 1" });
  includes(await a.body(), ["Mitsubishi Kumo Cloud is linked.", "Lounge (heat pump)",
                            "skipped Garage: Kumo Cloud has no address for it on the home network"],
           "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].serial === "34P00123" && list[0].account === "me@example.com" &&
         !JSON.stringify(list).includes("kumo pass 1"), `accounts.json's kumo: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 Kumo units. Sign in again to add new units or pick up a changed address."],
           "on the card once added");
});
