// Drives the ratgdo garage door of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake ratgdo board; one step per run, the pairing kept in a file between
// runs:
//   node ratgdo.js pair PORT FILE CODE     pairs and saves the pairing
//   node ratgdo.js drive PORT FILE FAKE    the door, light and lock both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [base] = args;
  const door = await peer.service(port, file, 'Garage', '41', '23,24,32,77,E');
  const light = await peer.service(port, file, 'Garage', '43', '23,25');
  const lock = await peer.service(port, file, 'Garage', '45', '1D,1E,23');
  const motion = await peer.service(port, file, 'Garage', '85', '22,23');

  await step('the board in Home', async () => {
    let last;
    await until(async () => {
      last = [await door.read({ cur: 'E', target: '32', fault: '77' }), await lock.read({ cur: '1D' })];
      return last[0].cur === 1 && last[0].target === 1 && last[0].fault === 0 && last[1].cur === 0;
    }, `the closed door and unlocked remotes (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await door.c.subscribeCharacteristics([door.ids['E'], door.ids['77']]);
    await light.c.subscribeCharacteristics([light.ids['25']]);
    await lock.c.subscribeCharacteristics([lock.ids['1D']]);
    await motion.c.subscribeCharacteristics([motion.ids['22']]);
  });
  await step('open the door', async () => {
    await door.write('32', 0);
    // The board says opening, then open, at once: the bridge may send Home
    // the last of the two alone.
    await until(async () => door.evented('E', 0), 'an event of the door open');
  });
  await step('close the door', async () => {
    await door.write('32', 1);
    await until(async () => door.evented('E', 1), 'an event of the door closed');
  });
  await step('light and lockout', async () => {
    await light.write('25', true);
    await lock.write('1E', 1);
    await until(async () => light.evented('25', true) && lock.evented('1D', 1), 'events of the light on and the lock');
  });
  await step('changed at the board', async () => {
    await request(`${base}/fake/motion`, 'POST');
    await until(async () => motion.evented('22', true), 'an event of motion');
  });
  await step('the stream drops and comes back', async () => {
    await request(`${base}/fake/drop`, 'POST');
    await until(async () => door.evented('77', 1), 'an event of the fault');
    await until(async () => door.evented('77', 0), 'an event of the fault cleared');
    await request(`${base}/fake/door-open`, 'POST');
    await until(async () => door.evented('E', 0) && (await door.read({ cur: 'E' })).cur === 0, 'the door open again');
  });
  for (const s of [door, light, lock, motion]) await s.c.close().catch(() => {});
}

run(main);
