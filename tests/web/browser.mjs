// Drives the web pages in headless Chromium as a user would: first-run setup
// with the code `ui code` prints, the account page, signing out and in, the
// live log, the sign-in limiter and `ui reset`. Any console error, page error
// or Content-Security-Policy violation fails the test.
//
//   node browser.mjs SERVER_BINARY STATE_DIR PORT CHROMIUM
import { execFileSync } from "node:child_process";
import { client as newClient, launch } from "./client.mjs";

const [server, state, port, chrome] = process.argv.slice(2);
const password = "correct horse 12";
const problems = [];

function fail(msg) {
  throw new Error(msg);
}

function ui(...args) {
  return execFileSync(server, ["ui", ...args, "-dir", state], { encoding: "utf8" });
}

function setupCode() {
  const m = ui("code").match(/[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/);
  if (!m) fail("ui code printed no code");
  return m[0];
}

// A browser context of its own per client address: 127.0.0.1 and 192.0.2.1
// are different clients to the limiter and keep separate cookies.
function client(browser, host) {
  return newClient(browser, `http://${host}:${port}`, host, problems);
}

function expect(cond, msg) {
  if (!cond) fail(msg);
}

const browser = await launch(chrome);
try {
  const a = await client(browser, "127.0.0.1");
  // First run: every page leads to the setup page.
  expect((await a.go("/account")) === "/setup", "first visit does not land on /setup");
  expect((await a.body()).includes("ui code"), "setup page does not say how to get the code");
  const code = setupCode().toLowerCase().replaceAll("-", " ");
  let at = await a.submit("#setup-form", { code, password, confirm: password + "?" });
  expect((await a.body()).includes("The passwords don't match."), "mismatched passwords not refused");
  expect((await a.page.$eval("#code", (el) => el.value)) === code, "the typed code was not kept");
  at = await a.submit("#setup-form", { code, password, confirm: password });
  expect(at === "/wizard", `setup ended on ${at}`);

  // The account page: a password change keeps this browser signed in.
  expect((await a.go("/account")) === "/account", "not signed in after setup");
  await a.submit("#password-form", { current: password, password: password + "!", confirm: password + "!" });
  expect((await a.body()).includes("Password changed. Other browsers are signed out."), "no notice of the change");
  expect((await a.go("/account")) === "/account", "signed out by its own password change");

  // Sign out here, then in again.
  at = await a.submit("#logout-form", {});
  expect(at === "/login", `sign-out ended on ${at}`);
  expect((await a.go("/account")) === "/login", "still signed in after signing out");
  at = await a.submit("#login-form", { password: password + "!" });
  expect(at === "/account", `sign-in did not return to /account but ${at}`);

  // The live log follows new lines.
  expect((await a.go("/logs")) === "/logs", "log page not reached");
  expect(await a.page.$eval("#follow", (el) => el.checked), "Follow is not ticked");

  // Another client: five wrong passwords, then the right one is refused.
  const b = await client(browser, "192.0.2.1");
  expect((await b.go("/")) === "/login", "a new browser is not sent to sign in");
  for (let i = 1; i <= 5; i++) {
    await b.submit("#login-form", { password: `wrong guess ${i}` });
    expect((await b.body()).includes("That isn't the password."), `wrong password ${i} not refused`);
  }
  await b.submit("#login-form", { password: password + "!" });
  expect((await b.body()).includes("Too many wrong passwords. Try again in 15 minutes."), "the sixth try was not refused");
  expect((await b.go("/account")).startsWith("/login"), "the refused try signed in");

  // The wrong passwords reach the open log page by its polling: the first
  // of a run as its own line, the others as a count when the minute ends.
  await a.page.waitForFunction(
    () => document.querySelectorAll("#log .logline.problem").length >= 1,
    { timeout: 30_000 },
  );
  const logText = await a.text("#log");
  expect(logText.includes("ui: wrong password from 192.0.2.1"), "log page lacks the wrong passwords");
  expect(!/[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/.test(logText), "a setup code reached the log");

  // `ui reset` signs every browser out: the next page is the setup page.
  ui("reset");
  expect((await a.go("/account")) === "/setup", "still signed in after ui reset");
  expect((await a.go("/login")) === "/setup", "sign-in offered without a password");
} finally {
  await browser.close();
}
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log("ok");
