// The Wemo card as a user meets it, against the fake Wemo that wemo.sh
// runs on the network:
//   node wemo.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the Wemo
// over SSDP, which accounts.json then holds; the done page says to restart,
// and the card now offers an update with its status. Any console error,
// page error or CSP violation fails.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { client, launch } from "./client.mjs";

const [base, chrome, server, state] = process.argv.slice(2);
const password = "correct horse 12";
const problems = [];

function expect(cond, msg) {
  if (!cond) throw new Error(msg);
}
function saved() {
  const path = `${state}/bridge/accounts.json`;
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")).wemo : undefined;
}

async function signIn(a) {
  expect((await a.go("/add")) === "/setup", "a new helper did not start at setup");
  const m = execFileSync(server, ["ui", "code", "-dir", state], { encoding: "utf8" }).match(
    /[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/,
  );
  expect(m, "ui code printed no code");
  await a.submit("#setup-form", { code: m[0], password, confirm: password });
  expect((await a.go("/add")) === "/add", "signed in, the add page is not reached");
}

async function addWemo(a) {
  let body = await a.body();
  expect(body.includes("Belkin Wemo plugs, light switches and dimmers in the Home app"),
    `no Wemo card on the add page:\n${body}`);
  expect(body.includes("Add Wemo"), `the card does not read Add Wemo:\n${body}`);
  await a.go("/add/wemo");
  body = await a.body();
  expect(body.includes("The Wemo's IP address") && body.includes("Continue"), `no form:\n${body}`);

  await a.submit("form.add-step", { ip: "10.0.0.300" });
  body = await a.body();
  expect(body.includes('"10.0.0.300" isn\'t an IP address like 192.168.1.20'), `no refusal of the address:\n${body}`);
  expect(saved() === undefined, "a refused address saved something");

  await a.submit("form.add-step", { ip: "" });
  body = await a.body();
  expect(body.includes("Wemo is linked."), `no done page:\n${body}`);
  expect(body.includes("Porch light (light switch)"), `no found line:\n${body}`);
  expect(body.includes("Restart the helper to finish."), `no restart advice:\n${body}`);
  expect(JSON.stringify(saved()) ===
      JSON.stringify([{ id: "221617K0101234", name: "Porch light", host: "192.0.2.2:49153", kind: "lightswitch",
                        model: "LightSwitch", firmware: "WeMo_WW_2.00.11057.PVT-OWRT-LS", mac: "24F5A2C0FFEE" }]),
    `accounts.json's wemo: ${JSON.stringify(saved())}`);

  await a.go("/add");
  body = await a.body();
  expect(body.includes("Already set up: 1 Wemo added. Adding a Wemo again updates its address."),
    `no status on the card:\n${body}`);
  expect(body.includes("Update Wemo"), `the card does not read Update Wemo:\n${body}`);
}

const browser = await launch(chrome);
try {
  const a = await client(browser, base, new URL(base).hostname, problems);
  await signIn(a);
  await addWemo(a);
  expect(problems.length === 0, `browser problems:\n${problems.join("\n")}`);
  console.log("wemo.mjs: ok");
} finally {
  await browser.close();
}
