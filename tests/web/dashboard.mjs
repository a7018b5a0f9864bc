// The dashboard as a user meets it: after setting up, the page redraws its
// cards every 5 seconds by itself, draws its four graphs and the timeline
// with the running timer, cancels that timer and restarts the door reminders
// after the confirmations. Any console error, page error or
// Content-Security-Policy violation fails the test.
//
//   node dashboard.mjs SERVER_BINARY STATE_DIR PORT CHROMIUM SERVER_LOG
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { client, launch } from "./client.mjs";

const [server, state, port, chrome, serverLog] = process.argv.slice(2);
const password = "correct horse 12";
const problems = [];
const base = `http://127.0.0.1:${port}`;

function expect(cond, msg) {
  if (!cond) throw new Error(msg);
}

// Waits for the cards to be drawn anew: the old element, marked, is gone.
// The timeout only bounds a failure: a busy machine can be slow to swap.
async function redrawn(page, timeout = 30_000) {
  await page.waitForFunction(
    () => {
      const c = document.getElementById("cards");
      return c !== null && c.dataset.seen !== "1";
    },
    { timeout },
  );
}

function markCards(page) {
  return page.$eval("#cards", (el) => (el.dataset.seen = "1"));
}

// Clicks the button of the form at sel, accepts the confirmation (which must
// say want) and waits for the post's answer and the redrawn cards.
async function confirmAndPost(page, sel, want) {
  let asked = "";
  page.once("dialog", async (d) => {
    asked = d.message();
    await d.accept();
  });
  await markCards(page);
  const [resp] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === "POST"),
    page.click(`${sel} button[type=submit]`),
  ]);
  expect(asked === want, `the confirmation said ${JSON.stringify(asked)}`);
  expect(resp.status() === 200, `the post answered ${resp.status()}`);
  await redrawn(page);
}

const browser = await launch(chrome);
try {
  const a = await client(browser, base, "127.0.0.1", problems);
  expect((await a.go("/")) === "/setup", "first visit does not land on /setup");
  const m = execFileSync(server, ["ui", "code", "-dir", state], { encoding: "utf8" }).match(
    /[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/,
  );
  expect(m, "ui code printed no code");
  let at = await a.submit("#setup-form", { code: m[0], password, confirm: password });
  expect(at === "/wizard", `setup ended on ${at}`);
  // Until the wizard is done the dashboard sends the browser there.
  expect((await a.go("/")) === "/wizard", "the dashboard is shown before the wizard is done");
  const finished = await a.page.evaluate(async () => {
    const r = await fetch("/wizard", {
      method: "POST",
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      body: "step=finish",
    });
    return r.ok;
  });
  expect(finished, "the wizard did not finish");

  at = await a.go("/?range=1h");
  expect(at === "/", `the dashboard is at ${at}`);
  const page = a.page;
  const ranges = await page.$$eval(".ranges a", (as) => as.map((x) => x.getAttribute("href")));
  expect(ranges.includes("/?range=6h") && ranges.includes("/?range=1h"), `range links: ${ranges}`);
  expect(
    (await page.$eval(".ranges a.current", (el) => el.textContent)) === "1h",
    "the asked range is not the current one",
  );

  // The graphs and the timeline are drawn on the server as SVG.
  const charts = await page.$$eval("#cards svg.chart", (ss) => ss.map((s) => s.getAttribute("aria-label")));
  for (const want of [
    "Timers running and alerts showing",
    "Log lines, and those that mention an error",
    "CPU used, percent of all cores",
    "Memory, MB",
  ]) {
    expect(charts.includes(want), `no graph ${want}: ${charts}`);
  }
  expect((await page.$$("#cards svg.chart rect.hover")).length > 0, "no hover strip for the sampled minute");
  expect((await page.$$("#cards path.line-timers")).length === 1, "no line of timers running");
  const run = await page.$eval(".gantt rect.run.running title", (el) => el.textContent);
  expect(run.startsWith("Sprinkler: ") && run.includes("left"), `the running timer's mark says ${run}`);
  expect((await a.body()).includes("Sprinkler"), "the running timer is not listed");

  // The cards redraw themselves every 5 seconds with the same range.
  await markCards(page);
  const poll = await page.waitForResponse((r) => r.url().includes("/part/dashboard"), { timeout: 12000 });
  expect(poll.url() === `${base}/part/dashboard?range=1h`, `the poll asked ${poll.url()}`);
  await redrawn(page);
  expect((await page.$$("#cards svg.chart")).length === 4, "the redrawn cards lost their graphs");

  // Cancelling the running timer from the page.
  await confirmAndPost(page, '#running form[action="/timers/1/cancel"]', "Cancel Sprinkler? Its next step won't run.");
  // A poll sent before the cancel may land first; the cancel's cards follow.
  await page.waitForFunction(
    () => {
      const r = document.getElementById("running");
      return r !== null && r.textContent.includes("No rule is waiting on the home hub.") &&
        document.querySelectorAll(".gantt rect.run.stopped").length === 1;
    },
    { timeout: 30_000 },
  );
  expect(readFileSync(serverLog, "utf8").includes("ui: cancelled timer 1"), "the cancel was not logged");
  expect(
    (await page.$eval("#cards input[name=range]", (el) => el.value)) === "1h",
    "the redrawn cards forgot the range",
  );

  // Restarting the door reminders from the drivers' table.
  const restart = 'form[action="/drivers/restart"]';
  expect(
    (await page.$eval(`${restart} input[name=driver]`, (el) => el.value)) === "Door reminders",
    "no restart button for the door reminders",
  );
  await confirmAndPost(
    page,
    restart,
    "Restart Door reminders? Its accessories stay in Home; it reads its devices again.",
  );
  expect(
    readFileSync(serverLog, "utf8").includes("Door reminders: restarted from the web page"),
    "the driver was not restarted",
  );
} finally {
  await browser.close();
}
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log("ok");
