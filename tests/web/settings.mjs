// The settings pages as a user meets them: first-run setup, the wizard and
// the settings page write config.json, and the next start runs with it while
// the option given on the command line (-timers) stays locked, drawn
// disabled and out of the file. Then the update card's "Look now" against a
// fake update server on this namespace's loopback: a newer version, the same
// one, and no answer. Any console error, page error or CSP violation fails.
//
//   node settings.mjs SERVER_BINARY STATE_DIR PORT CHROMIUM UPDATE_URL CERT KEY
import { execFileSync, spawn } from "node:child_process";
import { openSync, readFileSync } from "node:fs";
import https from "node:https";
import { client, launch, settle } from "./client.mjs";

const [server, state, port, chrome, updateURL, cert, key] = process.argv.slice(2);
const password = "correct horse 12";
const locked = ["-timers", "5"];
const problems = [];
const base = `http://127.0.0.1:${port}`;

function expect(cond, msg) {
  if (!cond) throw new Error(msg);
}

function config() {
  return JSON.parse(readFileSync(`${state}/config.json`, "utf8"));
}

// The helper, started as a service would start it, with its log beside the
// state folder.
let proc = null;
async function start() {
  const log = openSync(`${state}.log`, "a");
  proc = spawn(server, ["-dir", state, "-iface", "va", "-ui", `:${port}`, ...locked], {
    stdio: ["ignore", log, log],
  });
  // A sanitized build on a busy machine can take a while to start.
  for (let i = 0; i < 600; i++) {
    if (proc.exitCode !== null) throw new Error(`the server ended at start with ${proc.exitCode}`);
    try {
      if ((await fetch(`${base}/healthz`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("the server did not answer /healthz");
}

// The open page leaves first: its polling would meet a closed port.
async function restart(a) {
  await a.page.goto("about:blank");
  await stop();
  await start();
}

async function stop() {
  if (proc === null || proc.exitCode !== null || proc.signalCode !== null) return;
  const ended = new Promise((r) => proc.once("exit", r));
  proc.kill("SIGTERM");
  await ended;
}

// The fake update source: answers VERSION.txt at the build's download
// address with whatever `offered` holds.
let offered = "";
const u = new URL(updateURL);
const updates = https.createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
  if (req.url !== u.pathname) {
    res.writeHead(404).end();
    return;
  }
  // A fresh connection for every look, so a closed server is no answer.
  res.writeHead(200, { "Content-Type": "text/plain", Connection: "close" }).end(`${offered}\n`);
});

// The helper is stopped whatever fails, its start and the browser's launch
// included: left running, it would outlive the test.
let browser = null;
try {
  await start();
  browser = await launch(chrome);
  const a = await client(browser, base, "127.0.0.1", problems);
  expect((await a.go("/settings")) === "/setup", "first visit does not land on /setup");
  const m = execFileSync(server, ["ui", "code", "-dir", state], { encoding: "utf8" }).match(/[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/);
  expect(m, "ui code printed no code");
  let at = await a.submit("#setup-form", { code: m[0], password, confirm: password });
  expect(at === "/wizard", `setup ended on ${at}`);

  // The wizard's first step: the locked count is drawn disabled with its pill.
  expect(await a.page.$eval("#f-timers", (el) => el.disabled && el.value === "5"), "-timers is not locked in the wizard");
  expect((await a.body()).includes("set by -timers"), "no set-by pill for -timers");
  at = await a.submit("#wizard-form", { name: "Porch Helper", tz: "Europe/Oslo", alerts: "4", modes: "2" });
  expect(at === "/wizard" && a.page.url().endsWith("?step=apply"), `the wizard's helper step ended on ${a.page.url()}`);
  expect((await a.body()).includes("The helper runs with these settings once it restarts."), "no pending change after the wizard");
  let c = config();
  expect(c.name === "Porch Helper" && c.tz === "Europe/Oslo" && c.alerts === 4 && c.modes === 2, `config.json: ${JSON.stringify(c)}`);
  expect(!("timers" in c), "the locked timers count was written");
  expect(Object.keys(c).length === 18, `config.json lacks keys the wizard saves: ${Object.keys(c)}`);

  expect((await a.go("/wizard?step=pair")) === "/wizard", "no pair step");
  at = await a.submit("#finish-form", {});
  expect(at === "/", `the wizard ended on ${at}`);
  await a.go("/logs");
  expect((await a.body()).includes("Saved settings take effect when the helper restarts."), "no pending-restart banner");

  // The next start runs with the file, and with the command line's count.
  await restart(a);
  expect((await a.go("/settings")) === "/settings", "signed out by the restart");
  expect((await a.text("#running-name")) === "Porch Helper", "the next start did not take the name");
  expect((await a.text("#running-tz")) === "Europe/Oslo", "the next start did not take the time zone");
  expect((await a.text("#running-counts")) === "5 timers · 4 alerts · 2 ranges", `running counts: ${await a.text("#running-counts")}`);
  expect(!(await a.body()).includes("Saved settings take effect"), "a change is pending right after the restart");

  // The settings page: a change saved, pending until the next start.
  expect(await a.page.$eval("#f-timers", (el) => el.disabled), "-timers is not locked on the settings page");
  await a.submit("#settings-form", { name: "Garage Helper", "history-hours": "24" });
  expect((await a.body()).includes("Saved. They take effect when the helper restarts."), "no notice after saving");
  c = config();
  expect(c.name === "Garage Helper" && c.history_hours === 24 && c.alerts === 4 && !("timers" in c), `config.json: ${JSON.stringify(c)}`);
  await restart(a);
  await a.go("/settings");
  expect((await a.text("#running-name")) === "Garage Helper", "the second start did not take the name");

  // The update card against the fake source.
  const current = await a.text("#updates b");
  await new Promise((r) => updates.listen(Number(u.port || 443), "127.0.0.1", r));
  // The card is read once the page took the look's answer in.
  const look = async () => {
    await settle(a.page, "post", () => a.page.click("#updates button[type=submit]"));
    return a.text("#updates");
  };
  offered = "99.0.0";
  let card = await look();
  expect(card.includes("Version 99.0.0 is out."), `newer: ${card}`);
  expect(card.includes("Last looked just now."), `newer, when: ${card}`);
  await a.go("/logs");
  expect((await a.body()).includes(`Version 99.0.0 of the helper is out. This is ${current}.`), "no update banner");
  await a.go("/settings");
  offered = current;
  card = await look();
  expect(card.includes("It's the latest."), `same: ${card}`);
  await new Promise((r) => {
    updates.close(r);
    updates.closeAllConnections();
  });
  card = await look();
  expect(card.includes("The last look didn't get through: "), `unreachable: ${card}`);
} finally {
  if (browser !== null) await browser.close();
  await stop();
  if (updates.listening) updates.close();
}
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log("ok");
