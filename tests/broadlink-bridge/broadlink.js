// Drives the Broadlink switches of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, and reads what
// the emulated blaster printed of the codes it was told to send; one step
// per run, the pairing kept in a file between runs:
//   node broadlink.js pair PORT FILE CODE     pairs and saves the pairing
//   node broadlink.js drive PORT FILE LOG     the learned button, the typed pair and a refused code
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
  const lines = (line) => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l === line).length;
  const sent = (hex) => lines(`sent ${hex}`);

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

  // A code the blaster refuses: Home took the write, and the switch goes
  // back off with an event instead of showing on.
  const heater = await peer.service(port, file, 'Heater', '49', '23,25');
  await step('subscribe', () => heater.c.subscribeCharacteristics([heater.ids['25']]));
  await step('refused', async () => {
    await heater.write('25', true);
    await until(async () => lines('refused 2600dead') === 1, 'the refusal at the blaster');
    await until(async () => heater.evented('25', false), `the switch back off (got ${JSON.stringify(heater.events)})`);
    check((await heater.read({ on: '25' })).on === false, 'the refused switch shows on');
  });
  await heater.c.close().catch(() => {});
}

run(main);
