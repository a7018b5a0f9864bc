// Drives the PowerView shades of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake hub and gateway; one step per run, the pairing kept in a file
// between runs:
//   node powerview.js pair PORT FILE CODE     pairs and saves the pairing
//   node powerview.js drive PORT FILE HUB     moves shades both ways
// HUB is the generation 2 fake's base URL. Prints "step <name>
// <milliseconds>" per step and "done"; a failed check prints "FAIL <step>:
// <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [hub] = args;
  const { c, db, events } = await peer.connect(port, file);
  // Both hubs have a shade 11 named Kitchen: tell them apart by serial.
  const bySerial = (serial) => {
    const acc = db.accessories.find((a) => a.services.some((s) => peer.short(s.type) === '3E' &&
      s.characteristics.some((x) => peer.short(x.type) === '30' && x.value === serial)));
    check(acc, `no accessory with serial ${serial}`);
    return acc;
  };
  const g2 = peer.ids(bySerial('HUB2SERIAL-11'), '8C');
  const g2b = peer.ids(bySerial('HUB2SERIAL-12'), '96');
  const g3 = peer.ids(bySerial('GW3SERIAL-11'), '8C');
  const g3b = peer.ids(bySerial('GW3SERIAL-11'), '96');
  check(Object.keys(g2b).sort().join(',') === '68,79,8F', `gen 2 battery ${Object.keys(g2b)}`);
  check(Object.keys(g3b).sort().join(',') === '79,8F', `gen 3 battery ${Object.keys(g3b)}`);
  const read = async (id) => (await c.getCharacteristics([id])).characteristics[0].value;
  const evented = (id, value) => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === value);

  await step('the shades in Home', async () => {
    await until(async () => (await read(g2['6D'])) === 100 && (await read(g3['6D'])) === 100 &&
      (await read(g2b['79'])) === 1 && (await read(g2b['68'])) === 85, 'both Kitchens open, shade 12 low');
  });
  await step('subscribe', async () => {
    await c.subscribeCharacteristics([g2['6D'], g3['6D'], g2['7C']]);
  });
  await step('moves reach the hubs', async () => {
    for (const [id, v] of [[g2['7C'], 40], [g3['7C'], 60]]) {
      const r = await c.setCharacteristics({ [id]: v });
      check(!r.characteristics.some((x) => x.status), `write: ${JSON.stringify(r)}`);
    }
    await request(`${hub}/fake/set`, 'POST', { id: 11, position: 40 });
  });
  await step('the hubs answer with events', async () => {
    await until(async () => evented(g2['6D'], 40), 'an event of the hub shade at 40');
    await until(async () => evented(g3['6D'], 60), 'an event of the gateway shade at 60');
  });
  await c.close().catch(() => {});
}

run(main);
