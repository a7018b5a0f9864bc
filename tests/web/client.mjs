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
      // A form the browser posts itself loads its answer, or the page a
      // redirect names, as a new document. A quiet network alone does not
      // mean that document is there: on a busy machine the redirect's answer
      // can be in and the network quiet before the page moves on. So such a
      // post waits for the main frame to move; a post a script makes leaves
      // the page where it is.
      let moved, late;
      const committed = new Promise((resolve) => {
        moved = (frame) => {
          if (frame === page.mainFrame()) resolve();
        };
        page.on("framenavigated", moved);
      });
      try {
        const [answer] = await Promise.all([
          page.waitForResponse((r) => r.request().method() === "POST"),
          page.click(`${form} button[type=submit]`),
        ]);
        if (answer.request().isNavigationRequest()) {
          await Promise.race([
            committed,
            new Promise((_, reject) => {
              late = setTimeout(() => reject(new Error(`the post of ${form} led to no page`)), 90_000);
            }),
          ]);
        }
      } finally {
        clearTimeout(late);
        page.off("framenavigated", moved);
      }
      await page.waitForNetworkIdle({ idleTime: 200 });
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
