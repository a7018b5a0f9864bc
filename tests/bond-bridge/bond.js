// Drives the Bond devices of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Bond
// Bridge; one step per run, the pairing kept in a file between runs:
//   node bond.js pair PORT FILE CODE     pairs and saves the pairing
//   node bond.js drive PORT FILE FAKE    the fan, light, shade, fireplace both ways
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
  const fan = await peer.service(port, file, 'Ceiling Fan', 'B7', '23,28,29,77,B0');
  const light = await peer.service(port, file, 'Ceiling Fan', '43', '23,25,77,8');
  const shade = await peer.service(port, file, 'Bedroom Shade', '8C', '23,6D,72,77,7C');
  const fire = await peer.service(port, file, 'Fireplace', '49', '23,25,77');
  const porch = await peer.service(port, file, 'Porch Light', '43', '23,25,77');

  await step('the devices in Home', async () => {
    let last;
    await until(async () => {
      last = [await fan.read({ active: 'B0', speed: '29', fault: '77' }), await shade.read({ cur: '6D' })];
      return last[0].active === 0 && last[0].speed === 33 && last[0].fault === 0 && last[1].cur === 0;
    }, `the fan off at speed 1 and the shade closed (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await fan.c.subscribeCharacteristics([fan.ids['B0'], fan.ids['29']]);
    await light.c.subscribeCharacteristics([light.ids['25']]);
    await shade.c.subscribeCharacteristics([shade.ids['6D']]);
    await fire.c.subscribeCharacteristics([fire.ids['25']]);
    await porch.c.subscribeCharacteristics([porch.ids['25']]);
  });
  // One poll brings both back: what Home wrote, and what changed at the
  // bridge itself (the porch light, switched by its own remote).
  await step('writes reach the bridge', async () => {
    await fan.write('B0', 1);
    await fan.write('29', 50);
    await fan.write('28', 1);
    await light.write('25', true);
    await shade.write('7C', 30);
    await fire.write('25', true);
    await request(`${base}/fake/set`, 'POST', { id: 'lt1', state: { power: 1 } });
  });
  await step('the bridge answers with events', async () => {
    await until(async () => shade.evented('6D', 30), 'an event of the shade at 30');
    await until(async () => fire.evented('25', true), 'an event of the fireplace on');
    await until(async () => porch.evented('25', true), 'an event of the porch light on');
  });
  for (const s of [fan, light, shade, fire, porch]) await s.c.close().catch(() => {});
}

run(main);
