// The LG TV card as a user meets it, against the fake TV lgwebos.sh puts
// on the network:
//   node lgwebos.mjs BASE CHROMIUM SERVER STATE
// with LGTV_IN (the pipe of the fake's commands), LGTV_LOG (its record)
// and LGTV_PIN (its certificate's SHA-256) in the environment. Run without
// BRIVANTA_LGWEBOS_SERIAL (as the helper then is), the card names the
// missing settings and saves nothing. With them, a host name, a malformed
// MAC address and a prompt declined on the TV are refused and write no
// accounts.json; the prompt accepted, the TV is saved with its key and
// pin, the done page says to restart, and the card shows its status. Any
// console error, page error or CSP violation fails.
import { appendFileSync, readFileSync } from "node:fs";
import { isDeepStrictEqual } from "node:util";
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

// tell(cmd): the next command to the fake TV, once it has taken it.
let told = 0;
async function tell(cmd) {
  const n = ++told;
  appendFileSync(process.env.LGTV_IN, JSON.stringify(cmd) + "\n");
  const deadline = Date.now() + 30_000;
  while (!readFileSync(process.env.LGTV_LOG, "utf8").includes(`{"ok":${n}}`)) {
    expect(Date.now() < deadline, `the fake TV did not take ${JSON.stringify(cmd)}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const tvMAC = "A8-23-FE-01-02-0B";

await cardTest("lgwebos.mjs", async (a, state) => {
  const accounts = () => stateJSON(state, "bridge/accounts.json");
  includes(await a.body(), ["An LG webOS TV in the Home app"], "on the add page's card");
  await a.go("/add/lgwebos");
  includes(await a.body(), ["Name", "The TV's IP address", "Settings, Network, on the TV", "The TV's MAC address"],
    "on the card's page");
  expect((await a.page.$eval("form.add-step [name=name]", (el) => el.value)) === "LG TV", "the name is not LG TV at first");

  if (!process.env.BRIVANTA_LGWEBOS_SERIAL) {
    await a.submit("form.add-step", { ip: "192.0.2.2", mac: tvMAC });
    const body = await a.body();
    includes(body, ["lgwebos: LG's manifest serial and signature aren't set (BRIVANTA_LGWEBOS_SERIAL, " +
                    "BRIVANTA_LGWEBOS_SIGNATURE)"], "without the manifest settings");
    // Nothing was dialled, so the card must not ask whether the TV is on.
    expect(!body.includes("couldn't reach the TV"), `blamed the TV for the missing settings:\n${body}`);
    expect(accounts() === null, "an add without the manifest settings wrote accounts.json");
    return;
  }

  for (const [ip, mac, refused] of [
    ["tv.local", tvMAC, '"tv.local" isn\'t an IP address like 192.168.1.20'],
    ["192.0.2.2", "nope", '"nope" isn\'t a MAC address like a8:23:fe:01:02:03'],
  ]) {
    await a.submit("form.add-step", { ip, mac });
    includes(await a.body(), [refused], `refusing ${ip} ${mac}`);
    expect(accounts() === null, `a refused ${ip} ${mac} wrote accounts.json`);
  }

  await tell({ prompt: "reject" });
  await a.submit("form.add-step", { name: "Den", ip: "192.0.2.2", mac: tvMAC });
  includes(await a.body(), ["the TV's prompt wasn't accepted; try again and choose Accept on the TV"],
    "with the prompt declined");
  expect(accounts() === null, "a declined prompt wrote accounts.json");

  await tell({ prompt: "accept" });
  await a.submit("form.add-step", { name: "Den", ip: " 192.0.2.2 ", mac: tvMAC });
  includes(await a.body(), ["LG TV is linked.", "Den (Television)", "Restart the helper to finish."], "on the done page");
  const list = accounts()?.lgwebos;
  const want = [{ id: "a823fe01020b", name: "Den", ip: "192.0.2.2", mac: "a8-23-fe-01-02-0b", client_key: "KEY-1",
                  cert_sha256: process.env.LGTV_PIN }];
  expect(isDeepStrictEqual(list, want), `accounts.json's lgwebos: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 TV added. Adding the same TV again pairs it again and updates its address."],
    "on the card once added");
});
