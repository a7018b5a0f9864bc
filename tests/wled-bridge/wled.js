// Drives the WLED light of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake WLED
// controller; one step per run, the pairing kept in a file between runs:
//   node wled.js pair PORT FILE CODE          pairs and saves the pairing
//   node wled.js drive PORT FILE NAME FAKE    on, brightness and colour both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the fake controller's JSON interface.
function wled(base, method, path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(`${base}${path}`, {
      method,
      headers: data === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(text));
        } catch (e) {
          reject(e);
        }
      });
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, events, ids, evented } = await peer.service(port, file, name, '43', '13,23,25,2F,77,8');
  const read = async () => {
    const r = await c.getCharacteristics([ids['25'], ids['8'], ids['13'], ids['2F'], ids['77']]);
    const [on, bri, hue, sat, fault] = r.characteristics.map((x) => x.value);
    return { on, bri, hue, sat, fault };
  };

  await step('first poll', async () => {
    // The fake starts off at bri 128 with the colour [255, 160, 0]: 50 % at
    // hue 38 (160 / 255 × 60 = 37.6) and saturation 100.
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 50 && last.hue === 38 && last.sat === 100 && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['13'], ids['2F']]));
  const write = async (type, value) => {
    const r = await c.setCharacteristics({ [ids[type]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${type}: ${JSON.stringify(r)}`);
  };
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await wled(base, 'GET', '/json/state')).on === true, 'light on at the fake');
  });
  await step('dim', async () => {
    await write('8', 30);  // 30 × 255 / 100 = 76.5, rounded away from zero
    await until(async () => (await wled(base, 'GET', '/json/state')).bri === 77, 'bri 77 at the fake');
  });
  await step('colour', async () => {
    await write('2F', 100);
    await write('13', 240);
    await until(async () => {
      const col = (await wled(base, 'GET', '/json/state')).seg[0].col[0];
      return JSON.stringify(col) === '[0,0,255]';
    }, 'blue at the fake');
  });
  await step('changed at the light', async () => {
    const r = await wled(base, 'POST', '/json/state', { on: false, bri: 255, seg: [{ id: 0, col: [[255, 0, 0]] }] });
    check(r.success === true, `the fake answered ${JSON.stringify(r)}`);
    await until(async () => evented('25', false) && evented('8', 100) && evented('13', 0),
      `events of off, 100 % and hue 0 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
