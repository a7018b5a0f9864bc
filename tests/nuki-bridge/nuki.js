// Drives the Nuki lock and Opener of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake Nuki Bridge; one step per run, the pairing kept in a file between
// runs:
//   node nuki.js pair PORT FILE CODE     pairs and saves the pairing
//   node nuki.js drive PORT FILE FAKE    the lock and Opener both ways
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
  const lock = await peer.service(port, file, 'Front Door', '45', '1D,1E,23,77');
  const door = await peer.service(port, file, 'Front Door', '80', '23,6A,77');
  const opener = await peer.service(port, file, 'Intercom', '45', '1D,1E,23,77');

  await step('the locks in Home', async () => {
    let last;
    await until(async () => {
      last = [await lock.read({ cur: '1D', tgt: '1E' }), await door.read({ c: '6A' }), await opener.read({ cur: '1D' })];
      return last[0].cur === 0 && last[0].tgt === 0 && last[1].c === 0 && last[2].cur === 1;
    }, `the lock unlocked, the door closed, the Opener secured (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await lock.c.subscribeCharacteristics([lock.ids['1D']]);
    await door.c.subscribeCharacteristics([door.ids['6A']]);
    await opener.c.subscribeCharacteristics([opener.ids['1D']]);
  });
  // The poll 3 s after a command brings both back: what Home asked, and
  // the door opened at the bridge meanwhile.
  await step('commands reach the bridge', async () => {
    await request(`${base}/fake/door`, 'POST', { state: 3 });
    await opener.write('1E', 0);
    await lock.write('1E', 1);
  });
  await step('the bridge answers with events', async () => {
    await until(async () => lock.evented('1D', 1), 'an event of the lock locked');
    await until(async () => opener.evented('1D', 0), 'an event of the Opener open');
    await until(async () => door.evented('6A', 1), 'an event of the door open');
  });
  for (const s of [lock, door, opener]) await s.c.close().catch(() => {});
}

run(main);
