// A reference Matter device built with the same pinned packages as the
// controller: one On/Off light. The benchmark runs the controller's steps
// against it and against brivanta-server side by side.
//
//   node device.mjs STORAGE PORT PASSCODE DISCRIMINATOR
import { Environment, ServerNode } from "@matter/main";
import { OnOffLightDevice } from "@matter/main/devices";

const [storage, port, passcode, discriminator] = process.argv.slice(2);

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
await node.add(OnOffLightDevice);
console.log("device ready");
await node.run();
