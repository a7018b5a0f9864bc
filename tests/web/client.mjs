// What the browser tests share: a browser context per client that records
// every console error, page error and Content-Security-Policy violation in
// problems, and goes to pages and submits forms as a user would.
import puppeteer from "puppeteer-core";

export function launch(chrome) {
  return puppeteer.launch({
    executablePath: chrome,
    headless: true,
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
// took the answer in, then for a quiet network. The pages' links and forms
// are boosted: htmx sends the request, swaps the answer in and moves the
// address. A quiet network alone does not show that: on a busy machine the
// answer can be in and the network quiet before htmx is done. So the wait is
// for htmx's own word that it is done with this request (the polls of a
// page send GETs of other paths), or for a new document where the browser
// itself loaded the answer.
export async function settle(page, verb, act, path) {
  await page.evaluate(
    (verb, path) => {
      window.__settled = new Promise((resolve) => {
        const done = (e) => {
          const d = e.detail || {};
          if (d.requestConfig && d.requestConfig.verb !== verb) return;
          if (path !== undefined && !(d.xhr && new URL(d.xhr.responseURL).pathname === path)) return;
          resolve(e.type);
        };
        for (const type of ["htmx:afterSettle", "htmx:responseError", "htmx:sendError", "htmx:swapError"]) {
          document.addEventListener(type, done);
        }
      });
    },
    verb,
    path,
  );
  let moved, late;
  const loaded = new Promise((resolve) => {
    moved = (frame) => {
      if (frame === page.mainFrame()) resolve();
    };
    page.on("framenavigated", moved);
  });
  try {
    // A new document ends the old one's wait with an error: that too is done.
    const settled = page.evaluate(() => window.__settled).catch(() => loaded);
    await Promise.race([
      Promise.all([settled, act()]),
      new Promise((_, reject) => {
        late = setTimeout(() => reject(new Error(`no answer to the ${verb} taken in within 90 s`)), 90_000);
      }),
    ]);
  } finally {
    clearTimeout(late);
    page.off("framenavigated", moved);
  }
  await page.waitForNetworkIdle({ idleTime: 200 });
}
