// A reference Matter device built with the same pinned packages as the
// controller. The benchmark runs the controller's steps against it and
// against brivanta-server side by side. Without SHAPE it is one On/Off
// light; with SHAPE (the endpoints the controller saw on the server: number,
// device types, server clusters, parent) it is a bridge of the same
// endpoints, so both devices send the same amount of data. Clusters this
// package has no server for (vendor clusters) are left out and listed on
// standard error.
//
//   node device.mjs STORAGE PORT PASSCODE DISCRIMINATOR [SHAPE]
import { readFileSync } from "node:fs";
import { Endpoint, Environment, ServerNode } from "@matter/main";
import * as behaviors from "@matter/main/behaviors";
import * as devices from "@matter/main/devices";
import { OnOffLightDevice } from "@matter/main/devices";
import { AggregatorEndpoint } from "@matter/main/endpoints";

const [storage, port, passcode, discriminator, shapeFile] = process.argv.slice(2);

const environment = Environment.default;
environment.vars.set("storage.path", storage);

const node = await ServerNode.create({
  id: "reference-light",
  network: { port: Number(port) },
  commissioning: { passcode: Number(passcode), discriminator: Number(discriminator) },
  productDescription: { name: "Reference light", deviceType: OnOffLightDevice.deviceType },
  basicInformation: {
    vendorName: "Reference",
    vendorId: 0xfff1,
    productName: "Reference light",
    productId: 0x8000,
    nodeLabel: "Reference light",
    serialNumber: "reference-1",
  },
});

const kAggregator = 0x000e;
const kBridgedNode = 0x0013;
const kDescriptor = 0x001d;

// Device type code → the package's device; cluster id → its server.
const deviceByCode = new Map();
for (const [name, d] of Object.entries(devices)) {
  if (name.endsWith("Device") && d?.deviceType !== undefined && !deviceByCode.has(Number(d.deviceType))) {
    deviceByCode.set(Number(d.deviceType), d);
  }
}
const serverById = new Map();
for (const [name, b] of Object.entries(behaviors)) {
  if (name.endsWith("Server") && !name.endsWith("BaseServer") && b?.cluster?.id !== undefined) {
    serverById.set(Number(b.cluster.id), b);
  }
}
// Servers that need features or state to start.
const tuned = {
  0x003b: (b) => b.with("MomentarySwitch", "MomentarySwitchRelease"),
};
const initial = {
  0x0039: (e) => ({ bridgedDeviceBasicInformation: { nodeLabel: `Reference ${e.endpoint}`, reachable: true, uniqueId: `reference-${e.endpoint}` } }),
  0x003b: () => ({ switch: { numberOfPositions: 2, currentPosition: 0 } }),
};

const skipped = new Set();
function typeOf(entry) {
  const codes = entry.deviceTypes.map((t) => t.code);
  if (codes.includes(kAggregator)) return { type: AggregatorEndpoint, state: {} };
  const primary = codes.find((c) => c !== kBridgedNode && deviceByCode.has(c));
  let type = primary !== undefined ? deviceByCode.get(primary) : devices.OnOffLightDevice;
  const have = new Set(Object.values(type.behaviors ?? {}).map((b) => Number(b?.cluster?.id)));
  const extra = [];
  let state = {};
  for (const id of entry.clusters) {
    if (id === kDescriptor) continue;
    const server = serverById.get(id);
    if (server === undefined) {
      skipped.add(id.toString(16));
      continue;
    }
    if (!have.has(id)) extra.push(tuned[id] ? tuned[id](server) : server);
    if (initial[id]) state = { ...state, ...initial[id](entry) };
  }
  if (extra.length) type = type.with(...extra);
  return { type, state };
}

if (!shapeFile) {
  await node.add(OnOffLightDevice);
} else {
  const shape = JSON.parse(readFileSync(shapeFile, "utf8"));
  const made = new Map([[0, node]]);
  for (const entry of shape) {
    const parent = made.get(entry.parent) ?? node;
    const { type, state } = typeOf(entry);
    const endpoint = new Endpoint(type, { id: `ep${entry.endpoint}`, number: entry.endpoint, ...state });
    await parent.add(endpoint);
    made.set(entry.endpoint, endpoint);
  }
  console.error(`reference shape: ${shape.length} endpoints; no server for clusters ${[...skipped].join(" ") || "-"}`);
}
// Online (listening and advertising) before it says so; the open sockets
// keep it running until it is stopped.
await node.start();
console.log("device ready");
