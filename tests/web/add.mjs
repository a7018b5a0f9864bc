// The add-a-device pages as a user meets them, one part per run:
//   node add.mjs add BASE CHROMIUM SERVER STATE      first setup, then a virtual switch made from its card
//   node add.mjs stale BASE CHROMIUM SERVER STATE    the switch renamed; a used flow token is forgotten
//   node add.mjs outside BASE CHROMIUM SERVER STATE  an add from outside the home is refused
// Any console error, page error or CSP violation fails.
import { existsSync, readFileSync } from "node:fs";
import { client, expect, launch, password, settle, setUp } from "./client.mjs";

const [mode, base, chrome, server, state] = process.argv.slice(2);
const problems = [];
const stale = "That took too long, so the helper forgot what you typed. Please start again.";

// A state file's JSON; {} before it exists.
function json(name) {
  const path = `${state}/${name}`;
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : {};
}
function virtuals() {
  return json("bridge/accounts.json").virtual || [];
}

async function signIn(a) {
  const at = await a.go("/add");
  if (at === "/setup") {
    await setUp(a, server, state);
  } else {
    expect(at === "/login", `the add page without a session landed on ${at}`);
    await a.submit("#login-form", { password });
  }
  expect((await a.go("/add")) === "/add", "signed in, the add page is not reached");
}

// Follows the link selector, to path, and waits until its page is shown.
async function clickThrough(a, selector, path) {
  await settle(a.page, "get", () => a.page.click(selector), path);
}

async function add(a) {
  expect(json("config.json").bridge !== true, "the bridge is on before the add");
  const body = await a.body();
  expect(body.includes("Make a virtual device"), "no virtual devices section");
  expect(!body.includes("Edit a virtual device"), "the edit card shows with no virtual device saved");
  await clickThrough(a, 'a[href="/add/virtual?kind=switch"]', "/add/virtual");
  expect(new URL(a.page.url()).pathname === "/add/virtual", `the switch card led to ${a.page.url()}`);
  expect((await a.page.$eval("select[name=kind]", (el) => el.value)) === "switch", "Make a switch did not preset kind");
  await a.submit("form.add-step", { name: "Porch Light", seconds: "0" });
  const done = await a.body();
  for (const want of [
    "Virtual device created.",
    "Porch Light",
    "Restart the helper to finish.",
    "Its HomeKit bridge was off; it turns on with the restart.",
  ]) {
    expect(done.includes(want), `the end page lacks "${want}":\n${done}`);
  }
  expect(json("config.json").bridge === true, "the flow did not switch the bridge on in config.json");
  const v = virtuals();
  expect(v.length === 1 && v[0].name === "Porch Light" && v[0].kind === "switch", `accounts.json: ${JSON.stringify(v)}`);
}

async function renameAndReuse(a) {
  expect((await a.body()).includes("Edit a virtual device"), "no edit card with a virtual device saved");
  await a.go("/add/virtual-manage");
  await a.submit("form.add-step", {});
  expect((await a.body()).includes("Change Porch Light."), "the edit flow's second step is missing");
  const used = await a.page.$eval("input[name=token]", (el) => el.value);
  expect(/^[0-9a-f]{32}$/.test(used), `token ${used}`);
  await a.submit("form.add-step", { name: "Porch Lamp" });
  expect((await a.body()).includes("Saved your change to Porch Lamp."), "the change was not saved");
  expect(virtuals()[0].name === "Porch Lamp", `accounts.json: ${JSON.stringify(virtuals())}`);

  // The same token again, as a reload of the old step would send it.
  await a.go("/add/virtual-manage");
  await a.submit("form.add-step", {});
  await a.page.$eval("input[name=token]", (el, t) => (el.value = t), used);
  await a.submit("form.add-step", { name: "Porch Again" });
  expect((await a.body()).includes(stale), "a used token did not give the forgotten-flow text");
  expect(virtuals()[0].name === "Porch Lamp", "a used token changed the device");
}

async function fromOutside(a) {
  await a.go("/add/virtual?kind=switch");
  const notice = "For your safety, accounts can only be added from a phone or computer on your home Wi-Fi.";
  expect((await a.body()).includes(notice), "the form page does not say adding needs the home network");
  const answer = await a.page.evaluate(async () => {
    const r = await fetch("/add/virtual", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: "name=Intruder&kind=switch&seconds=0",
    });
    return r.text();
  });
  expect(answer.includes(notice), "the add from outside was not refused");
  expect(virtuals().length === 1, `a device was added from outside: ${JSON.stringify(virtuals())}`);
}

const browser = await launch(chrome);
try {
  const a = await client(browser, base, new URL(base).hostname, problems);
  await signIn(a);
  if (mode === "add") await add(a);
  else if (mode === "stale") await renameAndReuse(a);
  else if (mode === "outside") await fromOutside(a);
  else throw new Error(`unknown mode ${mode}`);
  expect(problems.length === 0, `browser problems:\n${problems.join("\n")}`);
  console.log(`add.mjs ${mode}: ok`);
} finally {
  await browser.close();
}
