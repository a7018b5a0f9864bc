// The Ring card as a user meets it, against the fake Ring cloud that ring.sh
// starts:
//   node ring.mjs BASE CHROMIUM SERVER STATE
// The e-mail and password ask for the verification code; a wrong code is
// refused on the same step, the right one saves the account and lists the
// devices found and the cameras to add to Home. No page shows the password,
// and accounts.json keeps the refresh token, never the password. Any console
// error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

const ringPassword = "ring-pass-51";

async function addRing(a, state) {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.ring;
  let body = await a.body();
  expect(body.includes("Cameras and doorbells (live view, motion, rings and recordings in the Home app)"),
    `no Ring card:\n${body}`);
  await a.go("/add/ring");
  await a.submit("form.add-step", { email: "me@example.com", password: ringPassword });
  body = await a.body();
  expect(body.includes("Ring sent you a verification code. Enter the code sent to xxx-xxx-1234 by sms."),
    `no code step:\n${body}`);
  expect(saved() === undefined, "accounts.json was written before the sign-in");

  await a.submit("form.add-step", { code: "000000" });
  body = await a.body();
  expect(body.includes("that code isn't right; check it and try again"), `no refusal of the code:\n${body}`);

  await a.submit("form.add-step", { code: "246810" });
  body = await a.body();
  expect(!body.includes(ringPassword), `the password shows at the end:\n${body}`);
  for (const line of ["Found on the account:", "Front door (camera)", "Yard (camera)", "Hall (chime)",
                      "Yard Light (light)"]) {
    expect(body.includes(line), `no "${line}" at the end:\n${body}`);
  }
  const list = saved() || [];
  expect(list.length === 1 && list[0].email === "me@example.com" && /^rt-\d+$/.test(list[0].refresh_token),
    `accounts.json's ring: ${JSON.stringify(list)}`);
  expect(!JSON.stringify(list).includes(ringPassword), "the password was saved");
  const kinds = (list[0].items || []).map((i) => `${i.kind}:${i.id}`);
  expect(JSON.stringify(kinds) === JSON.stringify(["camera:1", "camera:2", "chime:5", "light:2"]),
    `saved items: ${kinds}`);
}

await cardTest("ring.mjs", addRing);
