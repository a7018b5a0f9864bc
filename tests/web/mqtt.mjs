// The MQTT broker card as a user meets it:
//   node mqtt.mjs BASE CHROMIUM SERVER STATE
// A port out of range is refused on the page and writes nothing; a broker
// typed with its user name and password is saved at its normalised address;
// the same broker added again with the password field left empty keeps its
// ID and password; the card then shows its status. Any console error, page
// error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

const body = async (a, state) => {
  const saved = () => stateJSON(state, "bridge/accounts.json")?.mqtt;
  expect((await a.body()).includes("through your own broker"), "no MQTT card on the add page");
  await a.go("/add/mqtt");
  const page = await a.body();
  for (const t of ["Broker address", "User name", "Password"]) expect(page.includes(t), `no "${t}" on the card's page`);

  await a.submit("form.add-step", { host: "10.0.0.5:70000" });
  expect((await a.body()).includes('"70000" isn\'t a port'), "a bad port was not refused");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused address wrote accounts.json");

  await a.submit("form.add-step", { host: "mqtt://10.0.0.5", user: "hk", password: "s3cret", name: "Attic" });
  let done = await a.body();
  expect(done.includes("Attic") && done.includes("brivanta-server mqtt add-thing -broker"), `done page:\n${done}`);
  const first = saved();
  expect(first?.length === 1 && first[0].host === "10.0.0.5:1883" && first[0].user === "hk" &&
         first[0].password === "s3cret" && /^[0-9a-f]{12}$/.test(first[0].id), `saved: ${JSON.stringify(first)}`);

  await a.go("/add/mqtt");
  await a.submit("form.add-step", { host: "10.0.0.5", user: "hk" });
  const again = saved();
  expect(again?.length === 1 && again[0].id === first[0].id && again[0].password === "s3cret" &&
         again[0].name === "Attic", `saved again: ${JSON.stringify(again)}`);

  await a.go("/add");
  expect((await a.body()).includes("Already set up: 1 broker. Adding one again at the same address updates its password."),
         "no status on the card");
};

await cardTest("mqtt.mjs", body);
