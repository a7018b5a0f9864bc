// The Matter side of the bridge test, as a real controller sees it:
//   pair   commissions the server (a new fabric sees the bridged endpoints
//          only after a delay, or once the server restarted)
//   drive  reconnects, reads the bridged endpoint (parts lists, device
//          types, Bridged Device Basic Information), turns it on over
//          Matter, checks that the HomeKit device took it (its saved state)
//          and waits, by subscription, for the device's own auto-off to
//          come back to Matter
//   check  reconnects after a restart and reads the endpoint again
// One JSON line per fact; any failed check exits 1.
//
//   node bridge.mjs pair STORAGE HOST PORT PASSCODE DISCRIMINATOR
//   node bridge.mjs drive STORAGE STATEFILE
//   node bridge.mjs check STORAGE
import { readFileSync } from "node:fs";
import { Environment } from "@matter/main";
import {
  BridgedDeviceBasicInformationCluster,
  DescriptorCluster,
  GeneralCommissioning,
  OnOffCluster,
} from "@matter/main/clusters";
import { CommissioningController } from "@project-chip/matter.js";
import { NodeId } from "@matter/main/types";

const [mode, storage, ...args] = process.argv.slice(2);
const kEndpoint = 1000;

const environment = Environment.default;
environment.vars.set("storage.path", storage);
const controller = new CommissioningController({
  environment: { environment, id: "brivanta-bridge-test" },
  autoConnect: false,
  adminFabricLabel: "brivanta-bridge-test",
});
await controller.start();

function check(what, ok, detail) {
  console.log(JSON.stringify({ check: what, ok, detail }));
  if (!ok) throw new Error(`${what}: ${JSON.stringify(detail)}`);
}

async function connected(nodeId) {
  const n = await controller.getNode(nodeId);
  const fromRemote = n.remoteInitializationDone ? undefined : n.events.initializedFromRemote;
  if (!n.isConnected) n.connect();
  if (fromRemote) await fromRemote;
  return n;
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

function commissionedNode() {
  const [nodeId] = controller.getCommissionedNodes();
  if (nodeId === undefined) throw new Error("no commissioned node in " + storage);
  return NodeId(BigInt(nodeId));
}

function awaitOff(node, seconds) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no report of endpoint 1000 turning off within ${seconds} s`)), seconds * 1000);
    const listener = (d) => {
      if (d.path.endpointId !== kEndpoint || d.path.clusterId !== 0x0006 || d.path.attributeId !== 0 || d.value !== false) return;
      clearTimeout(timer);
      node.events.attributeChanged.off(listener);
      resolve();
    };
    node.events.attributeChanged.on(listener);
  });
}

try {
  if (mode === "pair") {
    const [host, port, passcode, discriminator] = args;
    await controller.commissionNode({
      commissioning: {
        regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
        regulatoryCountryCode: "XX",
      },
      discovery: {
        knownAddress: { ip: host, port: Number(port), type: "udp" },
        identifierData: { longDiscriminator: Number(discriminator) },
      },
      passcode: Number(passcode),
    });
  } else if (mode === "drive") {
    const [stateFile] = args;
    const node = await connected(commissionedNode());
    const { ep, uniqueId } = await readBridged(node);
    console.log(JSON.stringify({ uniqueId }));
    const onOff = ep.getClusterClient(OnOffCluster);
    check("starts off", (await onOff.getOnOffAttribute(true)) === false, null);
    const off = awaitOff(node, 10);
    const started = Date.now();
    await onOff.on();
    // The HomeKit device saved its new state once its own write handler ran.
    let saved;
    for (let i = 0; i < 40; i++) {
      try {
        saved = JSON.parse(readFileSync(stateFile, "utf8"));
      } catch {}
      if (saved?.devices?.porch?.on === true) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    check("the HomeKit switch turned on", saved?.devices?.porch?.on === true, saved);
    // Its auto-off (2 s) reaches Matter within the next synchronisation pass.
    await off;
    const ms = Date.now() - started;
    check("HomeKit's auto-off came back to Matter in time", ms >= 1500 && ms <= 4000, { ms });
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
