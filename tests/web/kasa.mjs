// The TP-Link Kasa card as a user meets it, against the fake devices that
// kasa.sh puts on the network:
//   node kasa.mjs BASE CHROMIUM SERVER STATE
// A malformed address is refused on the page; an empty one finds the plug
// and the strip, saves both and ends on the restart text; the card then
// says what is set up. Any console error, page error or CSP violation fails.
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
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")).kasa : null;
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

async function addKasa(a) {
  let body = await a.body();
  expect(body.includes("TP-Link Kasa"), "no Kasa card on the add page");
  expect(body.includes("Add TP-Link Kasa"), `the card's button:\n${body}`);
  await a.go("/add/kasa");
  body = await a.body();
  expect(body.includes("The device's IP address"), `no address field:\n${body}`);
  expect(body.includes("Leave it empty to add every Kasa device that answers"), `no help:\n${body}`);

  await a.submit("form.add-step", { ip: "10.0.0.300" });
  body = await a.body();
  expect(body.includes('"10.0.0.300" isn\'t an IP address like 192.168.1.20'), `no refusal of the address:\n${body}`);
  expect(saved() === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { ip: "" });
  body = await a.body();
  expect(body.includes("TP-Link Kasa is linked."), `no end page:\n${body}`);
  expect(body.includes("Lamp (Outlet)"), `the plug is not listed:\n${body}`);
  expect(body.includes("Desk (Outlets)"), `the strip is not listed:\n${body}`);
  expect(body.includes("Restart the helper to finish."), `no restart text:\n${body}`);
  const list = saved();
  expect(list && list.length === 2, `accounts.json: ${JSON.stringify(list)}`);
  expect(list[0].ip === "192.0.2.2" && list[0].kind === "outlet", `the plug: ${JSON.stringify(list[0])}`);
  expect(list[1].ip === "192.0.2.3" && list[1].sockets.length === 2 && list[1].sockets[1].name === "Radio",
    `the strip: ${JSON.stringify(list[1])}`);

  await a.go("/add");
  body = await a.body();
  expect(body.includes("Update TP-Link Kasa"), `the card's button after adding:\n${body}`);
  expect(body.includes("Already set up: 2 devices added. Adding a device again updates its address and sockets."),
    `no status on the card:\n${body}`);
}

const browser = await launch(chrome);
try {
  const a = await client(browser, base, new URL(base).hostname, problems);
  await signIn(a);
  await addKasa(a);
  expect(problems.length === 0, `browser problems:\n${problems.join("\n")}`);
  console.log("kasa.mjs: ok");
} finally {
  await browser.close();
}
