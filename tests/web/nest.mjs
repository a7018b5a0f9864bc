// The Google Nest card as a user meets it, against the fake Google nest.sh
// serves (client "cid", secret "csec", refresh token "rt-1", project "p1"
// with the thermostat "Hall"):
//   node nest.mjs BASE CHROMIUM SERVER STATE
// A blank project, a refresh token Google refuses and a project it doesn't
// know are each refused with the card's message and write no
// accounts.json; the four right values add the thermostat, which
// accounts.json then holds, the done page says to restart, and the card
// shows its status. The typed secrets are never on a page. Any console
// error, page error or CSP violation fails.
import { isDeepStrictEqual } from "node:util";
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

const good = { project: "p1", client_id: "cid", client_secret: "csec", refresh_token: "rt-1" };
const want = [{ project: "p1", client_id: "cid", client_secret: "csec", refresh_token: "rt-1",
                devices: [{ id: "t1", name: "Hall", modes: ["HEAT", "COOL", "HEATCOOL", "OFF"] }] }];

await cardTest("nest.mjs", async (a, state) => {
  const accounts = () => stateJSON(state, "bridge/accounts.json");
  includes(await a.body(), ["Google Nest thermostats: a thermostat in the Home app"], "on the add page's card");
  await a.go("/add/nest");
  includes(await a.body(), ["Device Access project ID", "OAuth client ID", "OAuth client secret", "Refresh token",
                            "Kept on the helper to stay signed in, and never shown again."], "on the card's page");

  for (const [typed, refused] of [
    [{ project: "  " }, "all four are needed: the Device Access project ID, the OAuth client ID and secret, and the " +
                        "refresh token"],
    [{ refresh_token: "rt-9" }, "Google didn't accept the client ID, secret and refresh token; make a new refresh " +
                                "token and try again"],
    [{ project: "p2" }, "Google didn't find that Device Access project for this sign-in; check the project ID and " +
                        "that you allowed the thermostat"],
  ]) {
    const fields = { ...good, ...typed };
    await a.submit("form.add-step", fields);
    const body = await a.body();
    includes(body, [refused], `refusing ${JSON.stringify(typed)}`);
    expect(!body.includes(fields.refresh_token) && !body.includes("csec"), `a typed secret is on the page:\n${body}`);
    expect(accounts() === null, `a refused ${JSON.stringify(typed)} wrote accounts.json`);
  }

  await a.submit("form.add-step", { ...good, project: " p1 " });
  const body = await a.body();
  includes(body, ["Google Nest is linked.", "Hall", "Restart the helper to finish."], "on the done page");
  expect(!body.includes("rt-1") && !body.includes("csec"), `a typed secret is on the done page:\n${body}`);
  const list = accounts()?.nest;
  expect(isDeepStrictEqual(list, want), `accounts.json's nest: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 account linked, with 1 device. Signing in to the same account again " +
                            "only updates its settings and devices; a different account is added beside it."],
    "on the card once added");
});
