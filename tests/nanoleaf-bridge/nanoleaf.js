// Drives the Nanoleaf panels of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the fake
// controller; one step per run, the pairing kept in a file between runs:
//   node nanoleaf.js pair PORT FILE CODE                pairs and saves the pairing
//   node nanoleaf.js drive PORT FILE NAME FAKE TOKEN    on, brightness, colour and warmth both ways
// FAKE is the fake's base URL and TOKEN the one it hands out. Prints "step
// <name> <milliseconds>" per step and "done"; a failed check prints "FAIL
// <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the fake controller: its state, or a change of it.
async function nanoleaf(base, token, method, body) {
  const path = method === 'GET' ? `/api/v1/${token}/` : `/api/v1/${token}/state`;
  const r = await request(`${base}${path}`, method, body);
  if (method !== 'GET') return r.status;
  return JSON.parse(r.text).state;
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base, token] = args;
  const state = () => nanoleaf(base, token, 'GET');
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '13,23,25,2F,77,8,CE');
  const read = () => readChars({ on: '25', bri: '8', hue: '13', sat: '2F', temp: 'CE', fault: '77' });

  await step('first poll', async () => {
    // The fake starts off at 60 %, hue 30, saturation 40 and 4000 K (250 mireds).
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 60 && last.hue === 30 && last.sat === 40 && last.temp === 250 &&
        last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['13'], ids['CE']]));
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await state()).on.value === true, 'panels on at the fake');
  });
  await step('dim', async () => {
    await write('8', 30);
    await until(async () => (await state()).brightness.value === 30, 'brightness 30 at the fake');
  });
  await step('colour', async () => {
    await write('13', 200);
    await until(async () => (await state()).hue.value === 200, 'hue 200 at the fake');
  });
  await step('warm', async () => {
    await write('CE', 500);  // 1,000,000 / 500
    await until(async () => (await state()).ct.value === 2000, '2000 K at the fake');
  });
  await step('changed at the panels', async () => {
    const status = await nanoleaf(base, token, 'PUT', { on: { value: false }, brightness: { value: 80 }, hue: { value: 120 } });
    check(status === 204, `the fake answered ${status}`);
    await until(async () => evented('25', false) && evented('8', 80) && evented('13', 120),
      `events of off, 80 % and hue 120 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
