// The Nanoleaf card as a user meets it, against the two fake controllers
// that nanoleaf.sh announces on the network, one in pairing mode and one
// not:
//   node nanoleaf.mjs BASE CHROMIUM SERVER STATE
// The card's page shows the steps; the refusing controller's address is
// answered with the pairing sentence and writes nothing; a malformed address
// is refused; an empty one finds both and pairs the one in pairing mode,
// whose token accounts.json then holds and no page shows; the done page says
// to restart, and the card now offers an update with its status. Any console
// error, page error or CSP violation fails.
import { cardTest, expect, stateJSON } from "./client.mjs";

const token = "s3cr3tT0kenAbCdEf0123456789xyzW";
const want = [{ id: "S19124C8036", name: "Shapes 4F2A", ip: "192.0.2.2", model: "NL42", firmware: "9.2.4", token }];

function includes(body, texts, where) {
  for (const t of texts) expect(body.includes(t), `no "${t}" ${where}:\n${body}`);
  expect(!body.includes(token), `the token shows ${where}`);
}

await cardTest("nanoleaf.mjs", async (a, state) => {
  includes(await a.body(), ["Nanoleaf light panels, Shapes, Canvas, Elements and Lines", "Add Nanoleaf"],
    "on the add page's card");
  await a.go("/add/nanoleaf");
  includes(await a.body(), [
    "Hold the power button on your Nanoleaf controller for 5 to 7 seconds until the lights flash.",
    "Then press Add within 30 seconds.", "The controller's IP address", "Continue"], "on the card's page");

  await a.submit("form.add-step", { ip: "192.0.2.3" });
  includes(await a.body(), [
    "Hold the power button on your Nanoleaf controller for 5 to 7 seconds until the lights flash, then try again " +
    "within 30 seconds."], "refusing to pair");
  expect(stateJSON(state, "bridge/accounts.json") === null, "a refused pairing wrote accounts.json");
  await a.submit("form.add-step", { ip: "10.0.0.300" });
  includes(await a.body(), ['"10.0.0.300" isn\'t an IP address like 192.168.1.20'], "refusing the address");

  await a.submit("form.add-step", { ip: "" });
  includes(await a.body(), ["Nanoleaf is linked.", "Shapes 4F2A (Light)", "Restart the helper to finish."],
    "on the done page");
  const list = stateJSON(state, "bridge/accounts.json")?.nanoleaf;
  expect(JSON.stringify(list) === JSON.stringify(want), `accounts.json's nanoleaf: ${JSON.stringify(list)}`);

  await a.go("/add");
  includes(await a.body(), [
    "Already set up: 1 set of panels added. Adding panels again pairs them anew and updates their address.",
    "Update Nanoleaf"], "on the card once added");
});
