// The home's side of the companion app's pairing, in two runs of a
// matter.js controller keeping its fabric in STORAGE:
//   pair  commissions the helper and ends
//   hook  reconnects to the commissioned helper, writes the app's one-time
//         pairing code into the helper's own settings cluster (on its
//         aggregator, endpoint 1), then stays subscribed and waits for one
//         press of the first web hook's button
// The helper hides its bridged endpoints from a newly commissioned fabric
// for a while, but not from one it already had when it started: the test
// restarts the helper between the two runs, so the hook's endpoint shows at
// once. The pairing code is kept in the helper's memory only, so it is
// written after that restart.
//
//   node app.mjs pair STORAGE HOST PORT PASSCODE DISCRIMINATOR
//   node app.mjs hook STORAGE CODE
//
// Prints one JSON line per step: {"commissioned": true} once paired;
// {"ready": true} once the code is written, {"hook": true} once the hook's
// endpoint shows and the subscription stands, {"pressed": ...} when the
// hook's event came.
import { AttributeModel } from "@matter/main/model";
import { ClusterId, EndpointNumber } from "@matter/main/types";
import * as peer from "./peer.mjs";

const [mode, storage, ...args] = process.argv.slice(2);

const kSettings = ClusterId(0xfff1fc00);
const kPairCode = { id: 0x12, name: "pairCode", schema: new AttributeModel({ id: 0x12, name: "PairCode", type: "string" }) };
const kHelperRoot = 1; // the aggregator that carries the helper's settings
const kHook = 801; // the first hook's endpoint
const kSwitch = 0x003b;

// Subscribes to the hook's switch events as urgent ones, and also reads
// them once a second: the press resolves with how it was seen first.
async function pressedOnce(node, seconds) {
  const client = node.getInteractionClient();
  const path = { endpointId: EndpointNumber(kHook), clusterId: ClusterId(kSwitch) };
  let resolve, reject;
  const pressed = new Promise((ok, bad) => {
    resolve = ok;
    reject = bad;
  });
  let timer, poll, seenAlready = false;
  const seen = (via, d) => {
    seenAlready = true;
    clearTimeout(timer);
    clearInterval(poll);
    resolve({ via, event: d.path.eventName ?? String(d.path.eventId) });
  };
  await client.subscribeMultipleAttributesAndEvents({
    events: [{ ...path, isUrgent: true }],
    minIntervalFloorSeconds: 0,
    maxIntervalCeilingSeconds: 60,
    keepSubscriptions: true,
    eventListener: (d) => {
      if (d.path.endpointId === kHook && d.path.clusterId === kSwitch) seen("subscription", d);
    },
  });
  if (seenAlready) return { pressed };
  // The wait starts once the subscription stands: on a loaded machine the
  // subscribing alone can take seconds.
  timer = setTimeout(() => reject(new Error(`no press of the hook within ${seconds} s`)), seconds * 1000);
  let reading = false;
  poll = setInterval(async () => {
    if (reading) return;
    reading = true;
    try {
      const { eventReports } = await client.getMultipleAttributesAndEvents({ events: [path] });
      const d = (eventReports ?? []).find((e) => e.path.endpointId === kHook && (e.events ?? []).length > 0);
      if (d) seen("read", d);
    } catch {
      // the next round reads again
    } finally {
      reading = false;
    }
  }, 1000);
  return { pressed };
}

// Resolves once the hook's switch answers a read (its endpoint is no
// longer hidden from this fabric), asking once a second.
async function hookShown(node, seconds) {
  const client = node.getInteractionClient();
  const path = { endpointId: EndpointNumber(kHook), clusterId: ClusterId(kSwitch) };
  for (let i = 0; i < seconds; i++) {
    try {
      if ((await client.getMultipleAttributes({ attributes: [path] })).length > 0) return;
    } catch {
      // the next round asks again
    }
    await new Promise((ok) => setTimeout(ok, 1000));
  }
  throw new Error(`the hook's endpoint did not show within ${seconds} s`);
}

const controller = await peer.startController(storage, "brivanta-app-test");
try {
  if (mode === "pair") {
    const [host, port, passcode, discriminator] = args;
    await peer.commission(controller, host, port, passcode, discriminator);
    console.log(JSON.stringify({ commissioned: true }));
  } else if (mode === "hook") {
    const [code] = args;
    const node = await peer.connected(controller, peer.commissionedNode(controller, storage));
    await node.getInteractionClient().setAttribute({
      attributeData: { endpointId: EndpointNumber(kHelperRoot), clusterId: kSettings, attribute: kPairCode, value: code },
    });
    console.log(JSON.stringify({ ready: true }));
    // A fabric the helper had at its start is not kept waiting; the rounds
    // only ride out a slow first read.
    await hookShown(node, 30);
    const { pressed } = await pressedOnce(node, 60);
    console.log(JSON.stringify({ hook: true }));
    console.log(JSON.stringify({ pressed: await pressed }));
  } else {
    throw new Error(`unknown mode ${mode}`);
  }
  await controller.close();
  process.exit(0);
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }));
  process.exit(1);
}
