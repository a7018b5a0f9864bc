// Drives the Broadlink switches of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, and reads what
// the emulated blaster printed of the codes it was told to send; one step
// per run, the pairing kept in a file between runs:
//   node broadlink.js pair PORT FILE CODE     pairs and saves the pairing
//   node broadlink.js drive PORT FILE LOG     the learned button and the typed pair
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const log = args[0];
  const sent = (hex) => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l === `sent ${hex}`).length;

  // The learned code: a button, which turns itself off once it is sent.
  const tv = await peer.service(port, file, 'TV', '49', '23,25');
  await step('subscribe', () => tv.c.subscribeCharacteristics([tv.ids['25']]));
  await step('press the button', async () => {
    await tv.write('25', true);
    await until(async () => sent('2600a1b2c3d4e5f601020304') === 1, 'the learned code at the blaster');
    await until(async () => tv.evented('25', false), `the button's own off (got ${JSON.stringify(tv.events)})`);
    check((await tv.read({ on: '25' })).on === false, 'the button stayed on');
  });
  await tv.c.close().catch(() => {});

  // The typed pair: its on code and its off code, and the switch stays on.
  const fan = await peer.service(port, file, 'Fan', '49', '23,25');
  await step('fan on', async () => {
    await fan.write('25', true);
    await until(async () => sent('2600cd') === 1, 'the on code at the blaster');
    check((await fan.read({ on: '25' })).on === true, 'the pair did not stay on');
  });
  await step('fan off', async () => {
    await fan.write('25', false);
    await until(async () => sent('2600ef') === 1, 'the off code at the blaster');
  });
  await fan.c.close().catch(() => {});
}

run(main);
