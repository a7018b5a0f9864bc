// The Reolink camera card as a user meets it, against the fake cabled
// camera that reolink.sh puts on the home network:
//   node reolink.mjs BASE CHROMIUM SERVER STATE
// A camera password too short is refused on the page; a good form shows the
// Wi-Fi code and the question whether the camera is connected; "Yes" finds
// the one new camera, sets it up and saves it in accounts.json, and the end
// names it. No page ever shows the camera or Wi-Fi password. Any console
// error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

const wifiPassword = "wifi-pass-77";
const cameraPassword = "camera-pw-77";

function noSecrets(body, where) {
  expect(!body.includes(wifiPassword) && !body.includes(cameraPassword), `a password shows ${where}:\n${body}`);
}

async function addCamera(a, state) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.reolink;
  let body = await a.body();
  expect(body.includes("Set up a new Reolink camera without the Reolink app"), `no Reolink card:\n${body}`);
  await a.go("/add/reolink");
  const form = { name: "Porch", ssid: "Home", password: wifiPassword, uid: "", camera: "short" };
  await a.submit("form.add-step", form);
  body = await a.body();
  expect(body.includes("the camera's password needs 8 to 31 letters, numbers or symbols"),
    `no refusal of the camera password:\n${body}`);
  expect(saved() === undefined, "a refused form wrote accounts.json");

  await a.submit("form.add-step", { ...form, camera: cameraPassword });
  body = await a.body();
  expect(body.includes("Now connect the camera to your home network."), `no code step:\n${body}`);
  expect(body.includes("Is the camera connected?"), `no question:\n${body}`);
  expect((await a.page.$$("div.qr img")).length === 1, "no Wi-Fi code is drawn");
  noSecrets(body, "on the code step");
  const answers = await a.page.$$eval("form.add-step select[name=ready] option", (os) => os.map((o) => o.value));
  expect(JSON.stringify(answers) === JSON.stringify(["yes", "digits"]), `answers offered: ${answers}`);

  await a.page.select("form.add-step select[name=ready]", "yes");
  await a.submit("form.add-step", {});
  body = await a.body();
  noSecrets(body, "at the end");
  expect(body.includes("Porch: password set, on its cable: this model has no Wi-Fi, so leave the cable in."),
    `no end naming the camera:\n${body}`);
  const list = saved();
  const want = [{ serial: "9527000AB12", address: "192.168.77.20", name: "Porch", model: "RLC-510A",
                  password: cameraPassword }];
  const got = (list || []).map(({ serial, address, name, model, password }) => ({ serial, address, name, model,
                                                                                  password }));
  expect(JSON.stringify(got) === JSON.stringify(want), `accounts.json's reolink: ${JSON.stringify(list)}`);
}

await cardTest("reolink.mjs", addCamera);
