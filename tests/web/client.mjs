// What the browser tests share: a browser context per client that records
// every console error, page error and Content-Security-Policy violation in
// problems, and goes to pages and submits forms as a user would; first-run
// setup with the code `ui code` prints; and the frame and common steps of
// an add-card test.
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import puppeteer from "puppeteer-core";

// The password the tests set at first-run setup.
export const password = "correct horse 12";

export function expect(cond, msg) {
  if (!cond) throw new Error(msg);
}

// stateJSON(state, name): the file name of the state folder state as JSON;
// null before it exists.
export function stateJSON(state, name) {
  const path = `${state}/${name}`;
  return existsSync(path) ? JSON.parse(readFileSync(path, "utf8")) : null;
}

export function launch(chrome) {
  return puppeteer.launch({
    executablePath: chrome,
    // The headless shell is told so; the whole browser runs its own headless mode.
    headless: chrome.endsWith("headless-shell") ? "shell" : true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
    // A machine busy with other tests can take longer than the 30 s default.
    timeout: 90_000,
  });
}

// A browser context of its own for the client at host: its own cookies.
export async function client(browser, base, host, problems) {
  const ctx = await browser.createBrowserContext();
  const page = await ctx.newPage();
  page.setDefaultTimeout(90_000);
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`${host}: console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${host}: page error: ${e.message}`));
  return {
    page,
    async go(path) {
      try {
        await page.goto(base + path, { waitUntil: "networkidle2" });
      } catch (e) {
        // A page that moves itself on (a polling page sent to sign in) can
        // abort the visit it crosses; the visit is made again once.
        if (!String(e.message).includes("net::ERR_ABORTED")) throw e;
        await page.goto(base + path, { waitUntil: "networkidle2" });
      }
      return new URL(page.url()).pathname;
    },
    async submit(form, fields) {
      for (const [name, value] of Object.entries(fields)) {
        await page.$eval(`${form} [name=${name}]`, (el) => (el.value = ""));
        await page.type(`${form} [name=${name}]`, value);
      }
      await settle(page, "post", () => page.click(`${form} button[type=submit]`));
      return new URL(page.url()).pathname;
    },
    text(sel) {
      return page.$eval(sel, (el) => el.textContent);
    },
    body() {
      return page.$eval("body", (el) => el.innerText);
    },
  };
}

// settle(page, verb, act, path): runs act, which makes the page send a
// request with that verb (to path, where given), and waits until the page
// took the answer in, then until what the answer brought along (pictures,
// the parts it loads) has come. The wait is on the answer itself, watched
// for before act runs, so an answer that comes back fast is never missed:
// - where the browser itself loads the answer (a form sent before htmx was
//   ready, or htmx told to go elsewhere by HX-Redirect), until that new
//   document has loaded;
// - where htmx sends the request and swaps the answer in place, until no
//   element is still waiting for an answer, being swapped or settling. htmx
//   marks the requesting element before the request leaves and clears the
//   marks only once the answer is swapped in and settled, so once the answer
//   is seen on the network, no marks left means the page shows it.
export async function settle(page, verb, act, path) {
  const method = verb.toUpperCase();
  const what = `the ${verb}${path === undefined ? "" : ` to ${path}`}`;
  const timeout = 90_000;
  const since = following(page);
  const answered = page.waitForResponse(
    (r) => r.request().method() === method && (path === undefined || new URL(r.url()).pathname === path),
    { timeout },
  );
  const loaded = page.waitForNavigation({ waitUntil: "load", timeout });
  // Only one of the two is awaited; the other must not end the script.
  answered.catch(() => {});
  loaded.catch(() => {});
  try {
    await act();
    const answer = await answered.catch(() => {
      throw new Error(`no answer to ${what} within 90 s`);
    });
    if (answer.request().isNavigationRequest() || answer.headers()["hx-redirect"] !== undefined) {
      await loaded.catch(() => {
        throw new Error(`the answer to ${what} was not loaded within 90 s`);
      });
    } else {
      await page
        .waitForFunction(() => !document.querySelector(".htmx-request, .htmx-swapping, .htmx-settling"), {
          polling: 50,
          timeout,
        })
        .catch(() => {
          throw new Error(`the answer to ${what} was not swapped in within 90 s`);
        });
    }
    await since.quiet(what);
  } finally {
    since.stop();
  }
}

// following(page): follows the requests the page sends from now on (those
// of data: URLs aside, which never touch the network). quiet(what) waits
// until none of them has been open for 200 ms; after 90 s it fails, naming
// those still open. Requests sent before, such as a poll of a page the
// browser has left, are no part of it.
function following(page) {
  const open = new Set();
  let changed = Date.now();
  const start = (r) => {
    if (r.url().startsWith("data:")) return;
    open.add(r);
    changed = Date.now();
  };
  const end = (r) => {
    if (open.delete(r)) changed = Date.now();
  };
  page.on("request", start);
  page.on("requestfinished", end);
  page.on("requestfailed", end);
  return {
    async quiet(what) {
      const deadline = Date.now() + 90_000;
      while (open.size > 0 || Date.now() - changed < 200) {
        if (Date.now() > deadline) {
          const names = [...open].map((r) => `${r.method()} ${r.url()}`).join(", ");
          throw new Error(`what ${what} brought along did not come within 90 s; open: ${names}`);
        }
        await new Promise((r) => setTimeout(r, 20));
      }
    },
    stop() {
      page.off("request", start);
      page.off("requestfinished", end);
      page.off("requestfailed", end);
    },
  };
}

// setUp(a, server, state): first-run setup on the setup page a is at, with
// the one-time code `server ui code` prints for state and the password.
export async function setUp(a, server, state) {
  const m = execFileSync(server, ["ui", "code", "-dir", state], { encoding: "utf8" }).match(
    /[A-Z2-9]{4}-[A-Z2-9]{4}-[A-Z2-9]{4}/,
  );
  expect(m, "ui code printed no code");
  await a.submit("#setup-form", { code: m[0], password, confirm: password });
}

// cardTest(name, body): an add-card test, run as
//   node NAME.mjs BASE CHROMIUM SERVER STATE
// against a new helper at BASE: its add page leads to setup; once set up,
// the add page is reached and body(a, state) goes on from it. Any console
// error, page error or CSP violation fails.
export async function cardTest(name, body) {
  const [base, chrome, server, state] = process.argv.slice(2);
  const problems = [];
  const browser = await launch(chrome);
  try {
    const a = await client(browser, base, new URL(base).hostname, problems);
    expect((await a.go("/add")) === "/setup", "a new helper did not start at setup");
    await setUp(a, server, state);
    expect((await a.go("/add")) === "/add", "signed in, the add page is not reached");
    await body(a, state);
    expect(problems.length === 0, `browser problems:\n${problems.join("\n")}`);
    console.log(`${name}: ok`);
  } finally {
    await browser.close();
  }
}

// includes(body, texts, where): each of texts is in body.
export function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
}

// removeSaved(a, label): on the remove page, ticks the saved entry shown as
// label and the confirmation, sends the form, and checks that the done page
// names what went.
export async function removeSaved(a, label) {
  await a.go("/add/remove");
  includes(await a.body(), [label], "on the remove page");
  const ticked = await a.page.$$eval("form.add-step input[name=remove]", (boxes, want) => {
    const box = boxes.find((b) => b.closest("label")?.textContent.trim() === want);
    if (box) box.click();
    return Boolean(box);
  }, label);
  expect(ticked, `no box of "${label}" on the remove page`);
  await a.page.click("form.add-step input[name=confirm][value=yes]");
  await settle(a.page, "post", () => a.page.click("form.add-step button[type=submit]"));
  includes(await a.body(), ["Removed 1 device.", label], "on the remove page's done page");
}

// addByAddress(a, state, card): an add card whose field ip (or card.field)
// is the device's address, from the add page: the card shows the texts card.card; its page
// /add/<card.key>, the texts card.form; a malformed address is refused and
// writes no accounts.json (card.refused, when given, is the refusal's
// text for the address card.bad); an empty one ends on a page
// with the texts card.done, and card.saved checks what accounts.json then
// holds under card.key; the add page's card then shows the texts
// card.after.
export async function addByAddress(a, state, card) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.[card.key];
  includes(await a.body(), card.card, "on the add page's card");
  await a.go(`/add/${card.key}`);
  includes(await a.body(), card.form, "on the card's page");

  const field = card.field ?? "ip";
  const bad = card.bad ?? "10.0.0.300";
  await a.submit("form.add-step", { [field]: bad });
  includes(await a.body(), [card.refused ?? `"${bad}" isn't an IP address like 192.168.1.20`], "refusing the address");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { [field]: "" });
  includes(await a.body(), card.done, "on the done page");
  card.saved(saved());

  await a.go("/add");
  includes(await a.body(), card.after, "on the card once added");
}
