// The Moen Flo card and device pages as a user meets them, against the fake
// cloud that flo.sh serves:
//   node flo.mjs BASE CHROMIUM SERVER STATE
// A wrong password is refused on the page and writes nothing; the account's
// email and password add its shutoff and detector, which accounts.json then
// holds; the card then shows its status. On the shutoff's page the valve
// mode reads "close-only" and is changed to "control", which accounts.json
// and the page then show; the detector's page has nothing to choose. Any
// console error, page error or CSP violation fails.
import { cardTest, expect, settle, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

await cardTest("flo.mjs", async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.flo;
  includes(await a.body(), ["Smart Water Shutoffs and Water Detectors"], "on the add page's card");
  await a.go("/add/flo");
  includes(await a.body(), ["Email", "Password", "What the Home app may do to the shutoff valve"], "on the card's page");

  await a.submit("form.add-step", { email: "me@example.com", password: "nope" });
  includes(await a.body(), ["Moen Flo refused the email or password"], "refusing the password");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused add wrote accounts.json");

  await a.submit("form.add-step", { email: " me@example.com ", password: "flo pass 7" });
  includes(await a.body(), ["Main Water (Smart Water Shutoff)", "Laundry (Water Detector)"], "on the done page");
  const list = saved();
  expect(list?.length === 1 && list[0].email === "me@example.com" && list[0].session?.sso === true &&
         list[0].devices?.map((d) => d.id).join() === "s1,p1",
         `accounts.json's flo: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 account"], "on the card once added");

  await a.go("/device/flo:s1");
  includes(await a.body(), ["Main Water", "Moen Flo account", "me@example.com", "Serial number", "SN-S1", "Home may",
                            "shut the water off (turning it back on stays in the Moen app)"], "on the shutoff's page");
  expect((await a.page.$eval("#device-form select[name=\"f.valve\"]", (el) => el.value)) === "close-only",
         "the page did not preselect close-only");
  await a.page.select("#device-form select[name=\"f.valve\"]", "control");
  await settle(a.page, "post", () => a.page.click("#device-form button[type=submit]"));
  expect(saved()?.[0]?.valve === "control", `accounts.json's valve: ${JSON.stringify(saved())}`);
  await a.go("/device/flo:s1");
  includes(await a.body(), ["shut it off and turn it back on"], "on the shutoff's page once saved");
  expect((await a.page.$eval("#device-form select[name=\"f.valve\"]", (el) => el.value)) === "control",
         "the page did not show the saved mode");

  await a.go("/device/flo:p1");
  includes(await a.body(), ["Laundry", "There's nothing to choose for this device here."], "on the detector's page");
});
