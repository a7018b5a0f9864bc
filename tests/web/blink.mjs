// The Blink card as a user meets it, against the fake Blink cloud that
// blink.sh starts:
//   node blink.mjs BASE CHROMIUM SERVER STATE
// The e-mail and password ask for the code Blink sent; a wrong code is
// refused on the same step, the right one saves the account and lists the
// systems and cameras found. No page shows the password, and accounts.json
// keeps the refresh token, never the password. Any console error, page
// error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

const blinkPassword = "secret";

async function addBlink(a, state) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.blink;
  let body = await a.body();
  expect(body.includes("Blink cameras, Minis and video doorbells"), `no Blink card:\n${body}`);
  await a.go("/add/blink");
  await a.submit("form.add-step", { email: "me@example.com", password: blinkPassword });
  body = await a.body();
  expect(body.includes("Blink sent you a verification code by email or text. Enter it."), `no code step:\n${body}`);
  expect(saved() === undefined, "accounts.json was written before the sign-in");

  await a.submit("form.add-step", { code: "000000" });
  body = await a.body();
  expect(body.includes("that code isn't right; check it and try again"), `no refusal of the code:\n${body}`);

  await a.submit("form.add-step", { code: "123456" });
  body = await a.body();
  expect(!body.includes(`>${blinkPassword}<`) && !body.includes(`"${blinkPassword}"`), `the password shows at the end:\n${body}`);
  for (const line of ["Home (system: arm and disarm)", "Porch (Blink Camera)", "Door (Blink Video Doorbell)"]) {
    expect(body.includes(line), `no "${line}" at the end:\n${body}`);
  }
  const list = saved() || [];
  expect(list.length === 1 && list[0].email === "me@example.com" && list[0].refresh_token === "R1" &&
    list[0].tier === "u011" && list[0].account_id === 42, `accounts.json's blink: ${JSON.stringify(list)}`);
  const cams = (list[0].cameras || []).map((c) => `${c.kind}:${c.id}`);
  expect(JSON.stringify(cams) === JSON.stringify(["camera:1", "doorbell:2"]), `saved cameras: ${cams}`);
}

await cardTest("blink.mjs", addBlink);
