// Drives the Tasmota device of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Tasmota
// board; one step per run, the pairing kept in a file between runs:
//   node tasmota.js pair PORT FILE CODE     pairs and saves the pairing
//   node tasmota.js drive PORT FILE FAKE    an outlet and the light both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One command at the device's own page, without the password; its state.
function device(base, cmnd) {
  return new Promise((resolve, reject) => {
    http.get(`${base}/fake?cmnd=${encodeURIComponent(cmnd)}`, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(text));
        } catch (e) {
          reject(e);
        }
      });
    }).on('error', reject);
  });
}
const sts = async (base) => (await device(base, 'Status 11')).StatusSTS;

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [base] = args;
  const outlet = await peer.service(port, file, 'Kitchen 1', '47', '23,25,26,77');
  const light = await peer.service(port, file, 'Kitchen', '43', '13,23,25,2F,77,8,CE');
  const read = async (p, types) => (await p.c.getCharacteristics(types.map((t) => p.ids[t]))).characteristics.map((x) => x.value);

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = [...(await read(outlet, ['25', '77'])), ...(await read(light, ['25', '8', '13', '2F', 'CE']))];
      return JSON.stringify(last) === JSON.stringify([false, 0, false, 40, 30, 100, 250]);
    }, `the device's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await outlet.c.subscribeCharacteristics([outlet.ids['25']]);
    await light.c.subscribeCharacteristics([light.ids['8'], light.ids['13']]);
  });
  const write = async (p, type, value) => {
    const r = await p.c.setCharacteristics({ [p.ids[type]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${type}: ${JSON.stringify(r)}`);
  };
  await step('switch the outlet on', async () => {
    await write(outlet, '25', true);
    await until(async () => (await sts(base)).POWER1 === 'ON', 'POWER1 on at the fake');
  });
  await step('dim', async () => {
    await write(light, '8', 65);
    await until(async () => (await sts(base)).Dimmer === 65, 'Dimmer 65 at the fake');
  });
  await step('colour', async () => {
    await write(light, '13', 240);
    await until(async () => (await sts(base)).HSBColor === '240,100,65', 'HSBColor 240,100,65 at the fake');
  });
  await step('changed at the device', async () => {
    await device(base, 'Power1 Off');
    await device(base, 'HSBColor 120,100,20');
    await until(async () => outlet.evented('25', false) && light.evented('8', 20) && light.evented('13', 120),
      `events of off, 20 % and hue 120 (got ${JSON.stringify([outlet.events, light.events])})`);
  });
  await outlet.c.close().catch(() => {});
  await light.c.close().catch(() => {});
}

run(main);
