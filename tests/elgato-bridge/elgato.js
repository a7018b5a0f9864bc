// Drives the Elgato light of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Key
// Light; one step per run, the pairing kept in a file between runs:
//   node elgato.js pair PORT FILE CODE          pairs and saves the pairing
//   node elgato.js drive PORT FILE NAME FAKE    on, brightness and warmth both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the fake light's interface.
async function elgato(base, method, body) {
  const r = await request(`${base}/elgato/lights`, method, body);
  return JSON.parse(r.text).lights[0];
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '23,25,77,8,CE');
  const read = () => readChars({ on: '25', bri: '8', temp: 'CE', fault: '77' });

  await step('first poll', async () => {
    // The fake starts off at 40 % and 213 on its scale, which Home takes as mireds.
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 40 && last.temp === 213 && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['CE']]));
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await elgato(base, 'GET')).on === 1, 'light on at the fake');
  });
  await step('dim', async () => {
    await write('8', 1);  // the lowest level a light takes is 3 %
    await until(async () => (await elgato(base, 'GET')).brightness === 3, 'brightness 3 at the fake');
  });
  await step('warm', async () => {
    await write('CE', 300);  // mireds, the light's own scale
    await until(async () => (await elgato(base, 'GET')).temperature === 300, 'temperature 300 at the fake');
  });
  await step('changed at the light', async () => {
    await elgato(base, 'PUT', { numberOfLights: 1, lights: [{ on: 0, brightness: 75, temperature: 160 }] });
    await until(async () => evented('25', false) && evented('8', 75) && evented('CE', 160),
      `events of off, 75 % and 160 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
