// Drives the many-maker bridge with the pinned hap-controller package; one
// step per run, the pairing kept in a file between runs:
//   node home.js pair PORT FILE CODE       pairs and saves the pairing
//   node home.js list PORT FILE N OUT      every accessory and its numbers to OUT
//   node home.js write PORT FILE           one write to a device of each maker
// LIST checks that the bridge lists N devices besides itself, and writes
// each accessory's number, name, serial and its services' and
// characteristics' numbers, so two runs compare byte for byte.
'use strict';

const fs = require('fs');
const { check, step, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// The info service's value of a short type (23 the name, 30 the serial).
function info(acc, type) {
  for (const s of acc.services) {
    if (peer.short(s.type) !== '3E') continue;
    for (const c of s.characteristics) if (peer.short(c.type) === type) return c.value;
  }
  return '';
}

// One write per maker: the accessory, by name or serial, the service and
// characteristic short types and the value.
const writes = [
  { maker: 'elgato', name: 'Desk key', service: '43', type: '25', value: true },
  { maker: 'daikin', name: 'Living', service: 'BC', type: 'B0', value: 1 },
  { maker: 'ratgdo', name: 'Garage', service: '41', type: '32', value: 0 },
  { maker: 'tasmota', name: 'Kitchen 1', service: '47', type: '25', value: true },
  { maker: 'shelly', name: 'Hall', service: '49', type: '25', value: true },
  { maker: 'wled', name: 'Desk strip', service: '43', type: '25', value: true },
  { maker: 'deconz', name: 'Desk lamp', service: '43', type: '25', value: true },
  { maker: 'powerview', serial: 'HUB2SERIAL-11', service: '8C', type: '7C', value: 40 },
  { maker: 'lifx', name: 'Bedside lamp', service: '43', type: '25', value: true },
  { maker: 'bond', name: 'Fireplace', service: '49', type: '25', value: true },
  { maker: 'nanoleaf', name: 'Shapes 4F2A', service: '43', type: '25', value: true },
];

function accessoryOf(db, w) {
  if (w.name !== undefined) return peer.find(db, w.name);
  const acc = db.accessories.find((a) => info(a, '30') === w.serial);
  check(acc, `no accessory with serial ${w.serial}`);
  return acc;
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  const { c, db } = await peer.connect(port, file);
  if (cmd === 'list') {
    const [want, out] = [Number(args[0]), args[1]];
    const bridged = db.accessories.filter((a) => a.aid !== 1);
    check(bridged.length === want, `${bridged.length} devices listed, not ${want}: ${bridged.map(peer.nameOf).join(', ')}`);
    for (const w of writes) accessoryOf(db, w);
    const shape = db.accessories.map((a) => ({
      aid: a.aid,
      name: info(a, '23'),
      serial: info(a, '30'),
      services: a.services.map((s) => [s.iid, peer.short(s.type), s.characteristics.map((x) => [x.iid, peer.short(x.type)])]),
    }));
    fs.writeFileSync(out, `${JSON.stringify(shape, null, 1)}\n`);
  } else {
    check(cmd === 'write', `unknown command ${cmd}`);
    for (const w of writes) {
      await step(`write ${w.maker}`, async () => {
        const id = peer.id(accessoryOf(db, w), peer.char(accessoryOf(db, w), w.service, w.type));
        const r = await c.setCharacteristics({ [id]: w.value });
        check(!r.characteristics.some((x) => x.status), `${w.maker}: ${JSON.stringify(r)}`);
      });
    }
  }
  await c.close().catch(() => {});
}

run(main);
