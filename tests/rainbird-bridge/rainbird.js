// Drives the Rain Bird irrigation system of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the fake
// module; one step per run, the pairing kept in a file between runs:
//   node rainbird.js pair PORT FILE CODE     pairs and saves the pairing
//   node rainbird.js drive PORT FILE         runs zone 1 and stops it
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const irr = await peer.service(port, file, 'Garden', 'CF', '23,77,B0,D1,D2,D4');
  const valve = await peer.service(port, file, 'Garden', 'D0', '23,77,B0,CB,D2,D3,D4,D5,D6');

  await step('the controller in Home', async () => {
    let last;
    await until(async () => {
      last = [await irr.read({ active: 'B0', inUse: 'D2' }), await valve.read({ active: 'B0', zone: 'CB', time: 'D3' })];
      return last[0].active === 1 && last[0].inUse === 0 && last[1].active === 0 && last[1].zone === 1 &&
        last[1].time === 300;
    }, `the idle controller (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await valve.c.subscribeCharacteristics([valve.ids.D2, valve.ids.D4]);
  });
  await step('water zone 1', async () => {
    await valve.write('B0', 1);
    await until(async () => valve.evented('D2', 1), 'an event of In Use');
    await until(async () => valve.events.some((e) => `${e.aid}.${e.iid}` === valve.ids.D4 && e.value > 240),
      'an event of the time left');
  });
  await step('stop it', async () => {
    await valve.write('B0', 0);
    await until(async () => valve.evented('D2', 0), 'an event of In Use ending');
  });
  for (const s of [irr, valve]) await s.c.close().catch(() => {});
}

run(main);
