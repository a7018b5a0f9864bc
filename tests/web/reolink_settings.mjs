// A Reolink camera's settings page as a user meets it, against the fake
// cabled camera "Drive" that reolink_settings.sh saves and serves:
//   node reolink_settings.mjs BASE CHROMIUM SERVER STATE
// Once first-run setup is done, the Devices page links to the camera's
// settings page; waking the camera shows its brightness as the camera keeps
// it (128); saving 40 through the form says so and shows 40, and the page
// opened afresh reads 40 back from the camera. Any console error, page error
// or CSP violation fails.
import { cardTest, expect, settle } from "./client.mjs";

// readSettings(a, path): wakes the camera on its settings page at path and
// returns the brightness field's value.
async function readSettings(a, path) {
  await settle(a.page, "post", () => a.page.click("#camera-settings form button[type=submit]"), `${path}/read`);
  const body = await a.body();
  expect(!body.includes("Couldn't reach the camera"), `the camera was not read:\n${body}`);
  expect((await a.text("label[for=cam-bright]")) === "Brightness", `no brightness field:\n${body}`);
  return a.page.$eval("#cam-bright", (el) => el.value);
}

// The Devices page's one camera settings link, followed; its settings read,
// changed and read back.
async function changeBrightness(a) {
  expect((await a.go("/devices")) === "/devices", "signed in, the Devices page is not reached");
  const links = await a.page.$$eval("a[href^='/camera/']", (as) => [...new Set(as.map((l) => l.getAttribute("href")))]);
  expect(links.length === 1, `links to camera settings pages: ${JSON.stringify(links)}\n${await a.body()}`);
  const path = links[0];
  await settle(a.page, "get", () => a.page.click(`a[href='${path}']`), path);
  expect(new URL(a.page.url()).pathname === path, `the link led to ${a.page.url()}`);
  const heads = await a.page.$$eval("h2", (hs) => hs.map((h) => h.textContent));
  expect(heads.includes("Drive"), `the page's headings do not name the camera: ${JSON.stringify(heads)}`);

  expect((await readSettings(a, path)) === "128", "the page does not show the camera's brightness, 128");

  await a.submit("#camera-settings form", { bright: "40" });
  const body = await a.body();
  expect(body.includes("Saved in the camera."), `no notice of the save:\n${body}`);
  expect(!body.includes("Some changes didn't take"), `a change didn't take:\n${body}`);
  expect((await a.page.$eval("#cam-bright", (el) => el.value)) === "40", "the saved form does not show 40");

  expect((await a.go(path)) === path, "the settings page did not open again");
  expect((await readSettings(a, path)) === "40", "the camera did not give back 40");
}

await cardTest("reolink_settings.mjs", changeBrightness);
