// Drives the LIFX bulb of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake LIFX
// bulb; one step per run, the pairing kept in a file between runs:
//   node lifx.js pair PORT FILE CODE          pairs and saves the pairing
//   node lifx.js drive PORT FILE NAME FAKE    on, brightness, colour and white both ways
// FAKE is the base URL of the fake's side door. Prints "step <name>
// <milliseconds>" per step and "done"; a failed check prints "FAIL <step>:
// <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// The fake bulb's state, or a change of it made as the LIFX app would.
async function bulb(base, body) {
  const r = await request(`${base}/state`, body === undefined ? 'GET' : 'POST', body);
  return JSON.parse(r.text);
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '13,23,25,2F,77,8,CE');
  const read = () => readChars({ on: '25', bri: '8', hue: '13', sat: '2F', ct: 'CE', fault: '77' });

  await step('first poll', async () => {
    // The fake starts off at brightness 32768 of 65535 (50 %) and 3500 K:
    // 1e6 / 3500 = 285.7 mireds, shown as 286.
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 50 && last.ct === 286 && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['13'], ids['2F']]));
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await bulb(base)).power === 65535, 'power on at the fake');
  });
  await step('dim', async () => {
    await write('8', 30);  // 30 % of 65535 = 19660.5, rounded away from zero
    await until(async () => (await bulb(base)).brightness === 19661, 'brightness 19661 at the fake');
  });
  await step('colour', async () => {
    await write('2F', 100);
    await write('13', 240);  // 240 / 360 × 65535 = 43690
    await until(async () => {
      const s = await bulb(base);
      return s.hue === 43690 && s.saturation === 65535 && s.brightness === 19661;
    }, 'blue at the fake');
  });
  await step('white', async () => {
    await write('CE', 200);  // 1e6 / 200 = 5000 K, saturation 0
    await until(async () => {
      const s = await bulb(base);
      return s.kelvin === 5000 && s.saturation === 0 && s.hue === 43690;
    }, '5000 K at the fake');
  });
  await step('changed at the light', async () => {
    await bulb(base, { power: 0, brightness: 65535, hue: 0, saturation: 65535 });
    await until(async () => evented('25', false) && evented('8', 100) && evented('13', 0),
      `events of off, 100 % and hue 0 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
