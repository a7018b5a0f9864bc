// What the Matter controller scripts share: the controller over a storage
// folder, commissioning by known address, and reaching a commissioned node.
import { Environment } from "@matter/main";
import { GeneralCommissioning } from "@matter/main/clusters";
import { CommissioningController } from "@project-chip/matter.js";
import { NodeId } from "@matter/main/types";

// A started controller keeping its fabric and node cache in storage.
export async function startController(storage, id) {
  const environment = Environment.default;
  environment.vars.set("storage.path", storage);
  const controller = new CommissioningController({
    environment: { environment, id },
    autoConnect: false,
    adminFabricLabel: id,
  });
  await controller.start();
  return controller;
}

// Commissions the device at host:port with its passcode; gives its node ID.
export function commission(controller, host, port, passcode, discriminator) {
  return controller.commissionNode({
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
}

// The one node this controller commissioned.
export function commissionedNode(controller, storage) {
  const [nodeId] = controller.getCommissionedNodes();
  if (nodeId === undefined) throw new Error("no commissioned node in " + storage);
  return NodeId(BigInt(nodeId));
}

// The node once its data came from the device itself; the initialized event
// fires once, so a node that is already there is not waited for.
export async function connected(controller, nodeId) {
  const n = await controller.getNode(nodeId);
  const fromRemote = n.remoteInitializationDone ? undefined : n.events.initializedFromRemote;
  if (!n.isConnected) n.connect();
  if (fromRemote) await fromRemote;
  return n;
}
