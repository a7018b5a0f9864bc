// A real Matter controller run as a black box against a Matter device:
//   commission  commissions it with its setup passcode, reads Basic
//               Information and the root Descriptor's parts list,
//               subscribes and waits for a report after a change
//   resume      reconnects over CASE (after the device was restarted), reads
//               again; where endpoint 102 is a helper timer (set to a few
//               seconds), turns it on and waits, by subscription, for it to
//               turn off and for its done button; removes its fabric
//   pair        only commissions it
//   unpair      only reconnects and removes its fabric
// One JSON line per step, with the step's time in milliseconds.
//
//   node controller.mjs commission|pair STORAGE HOST PORT PASSCODE DISCRIMINATOR
//   node controller.mjs resume|unpair STORAGE
import { writeFileSync } from "node:fs";
import {
  BasicInformationCluster,
  DescriptorCluster,
  OnOffCluster,
} from "@matter/main/clusters";
import * as peer from "./peer.mjs";

const [mode, storage, host, port, passcode, discriminator] = process.argv.slice(2);

// Wall-clock milliseconds with a fraction: the benchmark matches the steps'
// start and end with the datagrams' kernel timestamps.
const wallMs = () => performance.timeOrigin + performance.now();

async function timed(name, fn) {
  const started = wallMs();
  const result = await fn();
  const ended = wallMs();
  console.log(JSON.stringify({ step: name, ms: Math.round(ended - started), start: started, end: ended }));
  return result;
}

const controller = await peer.startController(storage, "brivanta-test");
const connected = (nodeId) => peer.connected(controller, nodeId);
const commissionedNode = () => peer.commissionedNode(controller, storage);

// Reads that go to the device, not to the controller's cache.
async function readRoot(node) {
  const info = node.getRootClusterClient(BasicInformationCluster);
  const name = await timed("read basic information", () => info.getProductNameAttribute(true));
  const descriptor = node.getRootClusterClient(DescriptorCluster);
  const parts = await timed("read parts list", () => descriptor.getPartsListAttribute(true));
  console.log(JSON.stringify({ productName: name, partsList: parts.map(Number) }));
}

// The endpoints below the root as the device's descriptors tell them, from
// the controller's cache (nothing is sent): number, device types, server
// clusters and parent, for a reference device to copy.
function shapeOf(node) {
  const out = [];
  const walk = (endpoint, parent) => {
    const number = Number(endpoint.number);
    if (number !== 0) {
      out.push({
        endpoint: number,
        parent,
        deviceTypes: (endpoint.getDeviceTypes() ?? []).map((t) => ({ code: Number(t.code), revision: Number(t.revision) })),
        clusters: endpoint.getAllClusterClients().map((c) => Number(c.id)),
      });
    }
    for (const child of endpoint.getChildEndpoints()) walk(child, number);
  };
  for (const top of node.getDevices()) walk(top, 0);
  return out;
}

// Resolves when check accepts a value the observable emits, fails after
// seconds.
function awaitEmitted(observable, what, seconds, check) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${what} within ${seconds} s`)), seconds * 1000);
    const listener = (data) => {
      if (!check(data)) return;
      clearTimeout(timer);
      observable.off(listener);
      resolve(data);
    };
    observable.on(listener);
  });
}

const kTimer = 102; // the first timer; its done button is the endpoint after it
const kOnOff = 0x0006;
const kSwitch = 0x003b;

async function runTimer(node) {
  const timer = node.getDeviceById(kTimer);
  const onOff = timer?.getClusterClient(OnOffCluster);
  if (!onOff) return;
  await timed("timer on, off and done button", async () => {
    const off = awaitEmitted(
      node.events.attributeChanged,
      "report of the timer turning off",
      30,
      (d) => d.path.endpointId === kTimer && d.path.clusterId === kOnOff && d.path.attributeId === 0 && d.value === false,
    );
    const pressed = awaitEmitted(
      node.events.eventTriggered,
      "done button event",
      30,
      (d) => d.path.endpointId === kTimer + 1 && d.path.clusterId === kSwitch,
    );
    await onOff.on();
    await Promise.all([off, pressed]);
  });
}

async function commission() {
  const nodeId = await timed("commission", () =>
    peer.commission(controller, host, port, passcode, discriminator),
  );
  console.log(JSON.stringify({ nodeId: String(nodeId) }));
  return nodeId;
}

try {
  if (mode === "commission") {
    const nodeId = await commission();
    const node = await timed("connect", () => connected(nodeId));
    await readRoot(node);
    const info = node.getRootClusterClient(BasicInformationCluster);
    await timed("subscribe and report after a change", async () => {
      const reported = new Promise((resolve) => info.addNodeLabelAttributeListener((v) => resolve(v)));
      await info.setNodeLabelAttribute("den");
      await reported;
    });
  } else if (mode === "pair") {
    await commission();
  } else if (mode === "resume" || mode === "unpair") {
    const node = await timed("reconnect over CASE", () => connected(commissionedNode()));
    if (mode === "resume") {
      await readRoot(node);
      if (process.env.BENCH_SHAPE_OUT) writeFileSync(process.env.BENCH_SHAPE_OUT, JSON.stringify(shapeOf(node), null, 1));
      // The benchmark's references have no timer to wait for.
      if (!process.env.BENCH_NO_TIMER) await runTimer(node);
    }
    await timed("remove the fabric", () => node.decommission());
  } else {
    throw new Error("unknown mode " + mode);
  }
  await controller.close();
  process.exit(0);
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }));
  process.exit(1);
}
