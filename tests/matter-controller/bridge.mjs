// The Matter side of the bridge test, as a real controller sees it:
//   pair   commissions the server (a new fabric sees the bridged endpoints
//          only after a delay, or once the server restarted)
//   drive  reconnects, reads the bridged endpoint (parts lists, device
//          types, Bridged Device Basic Information) and, with a HomeKit
//          controller subscribed to the same switch: turns it on over
//          Matter, checks that HomeKit took it (its event and the saved
//          state) and waits, by subscription, for the device's own auto-off
//          to come back to Matter; then turns it on over Matter again, has
//          the HomeKit controller turn it off and reads Matter until it is
//          off too
//   check  reconnects after a restart and reads the endpoint again
// One JSON line per fact; any failed check exits 1.
//
//   node bridge.mjs pair STORAGE HOST PORT PASSCODE DISCRIMINATOR
//   node bridge.mjs drive STORAGE STATEFILE HAPDIR HAPPORT PAIRING
//   node bridge.mjs check STORAGE
// HAPDIR holds the pinned hap-controller package with the HomeKit bridge
// tests' peer.js; PAIRING is a pairing with the HomeKit bridge saved there.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import {
  BridgedDeviceBasicInformationCluster,
  DescriptorCluster,
  OnOffCluster,
} from "@matter/main/clusters";
import * as peer from "./peer.mjs";

const [mode, storage, ...args] = process.argv.slice(2);
const kEndpoint = 1000;
const kAutoOffMs = 3000;

const controller = await peer.startController(storage, "brivanta-bridge-test");
const connected = (nodeId) => peer.connected(controller, nodeId);
const commissionedNode = () => peer.commissionedNode(controller, storage);

function check(what, ok, detail) {
  console.log(JSON.stringify({ check: what, ok, detail }));
  if (!ok) throw new Error(`${what}: ${JSON.stringify(detail)}`);
}

// Reads the bridged endpoint from the device itself; gives its unique ID.
async function readBridged(node) {
  const rootParts = (await node.getRootClusterClient(DescriptorCluster).getPartsListAttribute(true)).map(Number);
  check("endpoint 1000 is on the node", rootParts.includes(kEndpoint), rootParts);
  const aggregator = node.getDeviceById(1);
  const aggParts = (await aggregator.getClusterClient(DescriptorCluster).getPartsListAttribute(true)).map(Number);
  check("endpoint 1000 is under the aggregator", aggParts.includes(kEndpoint), aggParts);
  const ep = node.getDeviceById(kEndpoint);
  const types = (await ep.getClusterClient(DescriptorCluster).getDeviceTypeListAttribute(true)).map((t) => [
    Number(t.deviceType),
    Number(t.revision),
  ]);
  check("device types: plug-in unit, bridged node", JSON.stringify(types) === JSON.stringify([[0x010a, 3], [0x0013, 3]]), types);
  const info = ep.getClusterClient(BridgedDeviceBasicInformationCluster);
  const label = await info.getNodeLabelAttribute(true);
  const reachable = await info.getReachableAttribute(true);
  const uniqueId = await info.getUniqueIdAttribute(true);
  check("bridged basic information", label === "Porch" && reachable === true && /^[0-9a-f]{32}$/.test(uniqueId), {
    label,
    reachable,
    uniqueId,
  });
  return { ep, uniqueId };
}

// Resolves with the time the report of endpoint 1000 turning off came, so
// a wait that looks at it later still measures when it came.
function awaitOff(node, seconds) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no report of endpoint 1000 turning off within ${seconds} s`)), seconds * 1000);
    const listener = (d) => {
      if (d.path.endpointId !== kEndpoint || d.path.clusterId !== 0x0006 || d.path.attributeId !== 0 || d.value !== false) return;
      clearTimeout(timer);
      node.events.attributeChanged.off(listener);
      resolve(Date.now());
    };
    node.events.attributeChanged.on(listener);
  });
}

// until(what, ms, pred): polls pred until it holds; fails after ms, which
// only bounds a failure: the checks of how soon things came follow it.
async function until(what, ms, pred) {
  const deadline = Date.now() + ms;
  for (;;) {
    if (await pred()) return;
    if (Date.now() > deadline) check(what, false, { waitedMs: ms });
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A HomeKit controller subscribed to the switch's On: what it has heard
// since mark(), and a write of On.
async function homeKit(dir, port, pairing, name) {
  const peer = createRequire(join(dir, "peer.js"))("./peer.js");
  const client = peer.client(port, pairing);
  const db = await client.getAccessories();
  const acc = peer.find(db, name);
  const id = `${acc.aid}.${peer.char(acc, "49", "25").iid}`;
  let heard = [];
  client.on("event", (ev) => {
    for (const c of ev.characteristics) if (`${c.aid}.${c.iid}` === id) heard.push(c.value);
  });
  await client.subscribeCharacteristics([id]);
  return {
    mark: () => (heard = []),
    heard: (value) => heard.includes(value),
    set: async (value) => {
      const r = await client.setCharacteristics({ [id]: value });
      check("HomeKit write accepted", !r.characteristics?.some((x) => x.status), r);
    },
    close: async () => {
      await client.unsubscribeCharacteristics([id]).catch(() => {});
      await client.close().catch(() => {});
    },
  };
}

try {
  if (mode === "pair") {
    const [host, port, passcode, discriminator] = args;
    await peer.commission(controller, host, port, passcode, discriminator);
  } else if (mode === "drive") {
    const [stateFile, hapDir, hapPort, pairing] = args;
    const node = await connected(commissionedNode());
    const { ep, uniqueId } = await readBridged(node);
    console.log(JSON.stringify({ uniqueId }));
    const onOff = ep.getClusterClient(OnOffCluster);
    check("starts off", (await onOff.getOnOffAttribute(true)) === false, null);
    const hk = await homeKit(hapDir, Number(hapPort), pairing, "Porch");

    // Matter to HomeKit.
    const off = awaitOff(node, 30);
    const started = Date.now();
    await onOff.on();
    // The device took the command before it answered: its auto-off runs from
    // then at the latest.
    const taken = Date.now();
    await until("the HomeKit controller got the switch's on event", 20_000, () => hk.heard(true));
    check("the HomeKit controller got the switch's on event", true, { ms: Date.now() - started });
    // The HomeKit device saved its new state once its own write handler ran.
    let saved;
    await until("the HomeKit switch turned on", 10_000, () => {
      try {
        saved = JSON.parse(readFileSync(stateFile, "utf8"));
      } catch {}
      return saved?.devices?.porch?.on === true;
    });
    check("the HomeKit switch turned on", saved?.devices?.porch?.on === true, saved);
    // Its auto-off comes back to Matter within the next synchronisation pass:
    // not before the delay from the command's sending, and within 2 s after
    // the delay from its answer.
    const offAt = await off;
    check("HomeKit's auto-off came back to Matter in time",
      offAt - started >= kAutoOffMs - 500 && offAt - taken <= kAutoOffMs + 2000,
      { ms: offAt - started, sinceAnswer: offAt - taken });

    // HomeKit to Matter: the controller turns it off before its auto-off,
    // and Matter reads it off within the synchronisation pass. Only an off
    // read before the auto-off could run tells which turned it off: a round
    // that a busy machine made outlast the delay proves nothing and runs
    // again, once the device's own delay is surely over.
    for (let round = 1; ; round++) {
      hk.mark();
      const on = Date.now();
      await onOff.on();
      await until("the HomeKit controller got the switch's second on event", 20_000, () => hk.heard(true));
      const read = await onOff.getOnOffAttribute(true);
      const late = (t) => t - on >= kAutoOffMs;
      if (read !== true && late(Date.now()) && round < 3) {
        await new Promise((r) => setTimeout(r, kAutoOffMs));
        continue;
      }
      check("Matter reads the switch on", read === true, null);
      const written = Date.now();
      await hk.set(false);
      await until("Matter reads the switch off after HomeKit's write", 10_000,
        async () => (await onOff.getOnOffAttribute(true)) === false);
      const now = Date.now();
      const ms = now - written;
      if (ms <= 1200 && late(now) && round < 3) {
        await new Promise((r) => setTimeout(r, kAutoOffMs));
        continue;
      }
      check("HomeKit's write came to Matter within a second", ms <= 1200 && !late(now), {
        ms,
        sinceOn: now - on,
        round,
      });
      break;
    }
    await hk.close();
  } else if (mode === "check") {
    const node = await connected(commissionedNode());
    const { uniqueId } = await readBridged(node);
    console.log(JSON.stringify({ uniqueId }));
  } else {
    throw new Error("unknown mode " + mode);
  }
  await controller.close();
  process.exit(0);
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }));
  process.exit(1);
}
