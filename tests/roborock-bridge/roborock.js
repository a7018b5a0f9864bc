// Drives the Roborock vacuum of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake vacuum;
// one step per run, the pairing kept in a file between runs:
//   node roborock.js pair PORT FILE CODE     pairs and saves the pairing
//   node roborock.js drive PORT FILE         cleans and docks it, reads its battery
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
  const sw = await peer.service(port, file, 'Downstairs', '49', '23,25');
  const bat = await peer.service(port, file, 'Downstairs', '96', '23,68,79,8F');
  const filter = await peer.service(port, file, 'Downstairs', 'BA', '23,AB,AC');

  await step('the vacuum in Home', async () => {
    let last;
    await until(async () => {
      last = [await sw.read({ on: '25' }), await bat.read({ level: '68', charging: '8F' }), await filter.read({ life: 'AB' })];
      return last[0].on === false && last[1].level === 87 && last[1].charging === 1 && last[2].life === 50;
    }, `the docked vacuum (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await sw.c.subscribeCharacteristics([sw.ids['25']]);
    await bat.c.subscribeCharacteristics([bat.ids['8F']]);
  });
  await step('clean', async () => {
    await sw.write('25', true);
    await until(async () => bat.evented('8F', 0), 'an event of charging stopped');
  });
  await step('go home', async () => {
    await sw.write('25', false);
    await until(async () => bat.evented('8F', 1), 'an event of charging again');
  });
  for (const s of [sw, bat, filter]) await s.c.close().catch(() => {});
}

run(main);
