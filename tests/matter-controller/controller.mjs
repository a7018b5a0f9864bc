// A real Matter controller run as a black box against brivanta-server:
// commissions it with its setup passcode, reads Basic Information and the
// root Descriptor's parts list, subscribes and waits for a report after a
// change, then (with "resume") reconnects over CASE after the server was
// restarted, reads again and removes its fabric. One JSON line per step, with
// the step's time in milliseconds.
//
//   node controller.mjs commission STORAGE HOST PORT PASSCODE DISCRIMINATOR
//   node controller.mjs resume STORAGE
import { Environment } from "@matter/main";
import { BasicInformationCluster, DescriptorCluster, GeneralCommissioning } from "@matter/main/clusters";
import { CommissioningController } from "@project-chip/matter.js";
import { NodeId } from "@matter/main/types";

const [mode, storage, host, port, passcode, discriminator] = process.argv.slice(2);

function step(name, started, extra = {}) {
  console.log(JSON.stringify({ step: name, ms: Date.now() - started, ...extra }));
}

async function timed(name, fn) {
  const started = Date.now();
  const result = await fn();
  step(name, started);
  return result;
}

const environment = Environment.default;
environment.vars.set("storage.path", storage);

const controller = new CommissioningController({
  environment: { environment, id: "brivanta-test" },
  autoConnect: false,
  adminFabricLabel: "brivanta-test",
});
await controller.start();

async function readRoot(node) {
  const info = node.getRootClusterClient(BasicInformationCluster);
  const name = await timed("read basic information", () => info.getProductNameAttribute());
  const descriptor = node.getRootClusterClient(DescriptorCluster);
  const parts = await timed("read parts list", () => descriptor.getPartsListAttribute());
  console.log(JSON.stringify({ productName: name, partsList: parts.map(Number) }));
}

try {
  if (mode === "commission") {
    const nodeId = await timed("commission", () =>
      controller.commissionNode({
        commissioning: {
          regulatoryLocation: GeneralCommissioning.RegulatoryLocationType.IndoorOutdoor,
          regulatoryCountryCode: "XX",
        },
        discovery: {
          knownAddress: { ip: host, port: Number(port), type: "udp" },
          identifierData: { longDiscriminator: Number(discriminator) },
        },
        passcode: Number(passcode),
      }),
    );
    console.log(JSON.stringify({ nodeId: String(nodeId) }));
    const node = await timed("connect", async () => {
      const n = await controller.getNode(nodeId);
      n.connect();
      await n.events.initialized;
      return n;
    });
    await readRoot(node);
    const info = node.getRootClusterClient(BasicInformationCluster);
    await timed("subscribe and report after a change", async () => {
      const reported = new Promise((resolve) => info.addNodeLabelAttributeListener((v) => resolve(v)));
      await info.setNodeLabelAttribute("den");
      await reported;
    });
  } else {
    const [nodeId] = controller.getCommissionedNodes();
    const node = await timed("reconnect over CASE", async () => {
      const n = await controller.getNode(NodeId(BigInt(nodeId)));
      n.connect();
      await n.events.initialized;
      return n;
    });
    await readRoot(node);
    await timed("remove the fabric", () => node.decommission());
  }
  await controller.close();
  process.exit(0);
} catch (e) {
  console.log(JSON.stringify({ error: String(e && e.stack ? e.stack : e) }));
  process.exit(1);
}
