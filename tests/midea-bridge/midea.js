// Drives the Midea unit of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake unit;
// one step per run, the pairing kept in a file between runs:
//   node midea.js pair PORT FILE CODE          pairs and saves the pairing
//   node midea.js drive PORT FILE NAME         on, heat and a threshold, the
//                                              unit's answers as events
// Prints "step <name>
// <milliseconds>" per step and "done"; a failed check prints "FAIL <step>:
// <why>" and exits with 1.
'use strict';

const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);
const types = '11,12,23,29,77,B0,B1,B2,D';  // short types: 0D is D
const names = { active: 'B0', current: 'B1', target: 'B2', cool: 'D', heat: '12', temp: '11' };

async function drive(name) {
  const { c, events, ids, evented, read, write } = await peer.service(port, file, name, 'BC', types);
  await step('first poll', async () => {
    // The fake starts off, cooling at 25.0, 21.5 inside.
    let last;
    await until(async () => {
      last = await read(names);
      return last.active === 0 && last.current === 0 && last.target === 2 && last.cool === 25 &&
        last.heat === 25 && last.temp === 21.5;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids.B0, ids.B1, ids.B2, ids.D, ids['12']]));
  await step('switch on', async () => {
    await write('B0', 1);
    await until(async () => (await read(names)).current === 3, 'cooling in Home');
  });
  await step('heat', async () => {
    await write('B2', 1);
    await until(async () => evented('B1', 2), `an event of heating (got ${JSON.stringify(events)})`);
  });
  await step('heating threshold', async () => {
    await write('12', 23);
    await until(async () => evented('D', 23), `the write's answer as an event (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  return drive(args[0]);
}

run(main);
