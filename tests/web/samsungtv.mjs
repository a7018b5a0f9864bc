// The Samsung TV card as a user meets it, against the fake TV samsungtv.sh
// puts on the network, which refuses the first channel:
//   node samsungtv.mjs BASE CHROMIUM SERVER STATE
// with SAMSUNG_PIN (the fake's certificate's SHA-256) in the environment.
// A host name, a malformed MAC address and the TV's refusal are refused on
// the page and write no accounts.json; then the TV allows the helper, the
// TV is saved with the token it granted and its pin, the done page says to
// restart, and the card shows its status. Any console error, page error or
// CSP violation fails.
import { isDeepStrictEqual } from "node:util";
import { cardTest, expect, stateJSON } from "./client.mjs";

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

const tvMAC = "A8-23-FE-01-02-0B";

await cardTest("samsungtv.mjs", async (a, state) => {
  const accounts = () => stateJSON(state, "bridge/accounts.json");
  includes(await a.body(), ["Samsung smart TVs from 2016 on"], "on the add page's card");
  await a.go("/add/samsungtv");
  includes(await a.body(), ["The TV's IP address", "The TV's MAC address", "Name",
                            "On the TV: Settings, General, Network, Network Status."], "on the card's page");
  expect((await a.page.$eval("form.add-step [name=name]", (el) => el.value)) === "Samsung TV",
    "the name is not Samsung TV at first");

  for (const [ip, mac, refused] of [
    ["tv.local", tvMAC, '"tv.local" isn\'t an IP address like 192.168.1.40: the TV shows it under Settings, General, ' +
                        "Network, Network Status"],
    ["192.0.2.2", "nope", '"nope" isn\'t a MAC address like aa:bb:cc:dd:ee:ff: the TV shows it under Settings, ' +
                          "Support, About This TV"],
  ]) {
    await a.submit("form.add-step", { ip, mac });
    includes(await a.body(), [refused], `refusing ${ip} ${mac}`);
    expect(accounts() === null, `a refused ${ip} ${mac} wrote accounts.json`);
  }

  await a.submit("form.add-step", { ip: "192.0.2.2", mac: tvMAC, name: "Den" });
  includes(await a.body(), ["samsungtv: the TV didn't allow the helper: choose Allow on the TV, or check its Device " +
                            "Connection Manager"], "with the TV refusing");
  expect(!accounts()?.samsungtv?.length, `a TV that refused was saved: ${JSON.stringify(accounts())}`);

  await a.submit("form.add-step", { ip: " 192.0.2.2 ", mac: tvMAC, name: "Den" });
  const body = await a.body();
  includes(body, ["Samsung TV is linked.", "Den", "Restart the helper to finish."], "on the done page");
  expect(!body.includes("The TV didn't answer"), `the done page says the TV didn't answer:\n${body}`);
  const list = accounts()?.samsungtv;
  const want = [{ name: "Den", ip: "192.0.2.2", mac: "a8:23:fe:01:02:0b", token: "TOKEN-1",
                  cert_sha256: process.env.SAMSUNG_PIN }];
  expect(isDeepStrictEqual(list, want), `accounts.json's samsungtv: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), ["Already set up: 1 TV. Adding the same TV again updates it."], "on the card once added");
});
