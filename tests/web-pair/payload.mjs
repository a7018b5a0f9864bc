// Reads a Matter QR code's text as a commissioner does, with matter.js's own
// codec, and prints the passcode and the long discriminator it carries.
//
//   node payload.mjs MT:...
import { QrPairingCodeCodec } from "@matter/main/types";

const [data] = QrPairingCodeCodec.decode(process.argv[2]);
console.log(`${data.passcode} ${data.discriminator}`);
