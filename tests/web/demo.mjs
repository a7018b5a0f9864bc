// The demo site in headless Chromium: every page of the site opens without a
// console error, every link, source and form action on it leads to a file of
// the site (the banner's links to the surrounding web site aside), and every
// picture on it is drawn.
//
//   node demo.mjs CHROME ORIGIN ROOT BASE
import fs from "node:fs";
import path from "node:path";
import { launch, client } from "./client.mjs";

const [chrome, origin, root, base] = process.argv.slice(2);
const outside = new Set(["/helper/", "/brivanta/", "/tip/"]);

function pages(dir) {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(...pages(p));
    else if (e.name === "index.html") out.push(p);
  }
  return out;
}

// The file a site path names, or null when it leaves the root.
function fileOf(p) {
  let f = path.join(root, decodeURIComponent(p));
  if (!f.startsWith(root + path.sep)) return null;
  if (p.endsWith("/")) f = path.join(f, "index.html");
  return f;
}

const problems = [];
const browser = await launch(chrome);
let checked = 0;
try {
  const c = await client(browser, origin, "demo", problems);
  const list = pages(path.join(root, base));
  if (list.length < 12) throw new Error(`only ${list.length} pages`);
  for (const file of list) {
    const at = "/" + path.relative(root, path.dirname(file)) + "/";
    await c.go(at);
    if ((await c.page.$$("script")).length > 0) problems.push(`${at}: a script element`);
    const links = await c.page.evaluate(() =>
      [
        ...[...document.querySelectorAll("[href]")].map((e) => e.getAttribute("href")),
        ...[...document.querySelectorAll("[src]")].map((e) => e.getAttribute("src")),
        ...[...document.querySelectorAll("form")].map((e) => e.getAttribute("action")),
      ].filter((l) => l && l.startsWith("/")),
    );
    const broken = await c.page.$$eval("img", (is) => is.filter((i) => !i.complete || i.naturalWidth === 0).map((i) => i.getAttribute("src")));
    for (const src of broken) problems.push(`${at}: the picture ${src} is not drawn`);
    for (const l of links) {
      const p = new URL(l, origin).pathname;
      if (outside.has(p) && !p.startsWith(base)) continue;
      const f = fileOf(p);
      if (!p.startsWith(base + "/") || !f || !fs.existsSync(f)) problems.push(`${at}: ${l} leads nowhere`);
      checked++;
    }
  }
  const banner = await c.go(base + "/devices/").then(() => c.text(".demo-banner"));
  if (!banner.includes("Nothing here is real")) problems.push(`no banner: ${banner}`);
} finally {
  await browser.close();
}
if (problems.length > 0) {
  console.error(problems.join("\n"));
  process.exit(1);
}
console.log(`demo site: every page opened, ${checked} links lead to its files`);
