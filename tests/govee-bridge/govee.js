// Drives the Govee light of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, and talks to the fake light
// on its app port (UDP 4010), as the maker's app would; one step per run, the
// pairing kept in a file between runs:
//   node govee.js pair PORT FILE CODE        pairs and saves the pairing
//   node govee.js drive PORT FILE NAME IP    on, brightness and colour both ways
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const dgram = require('dgram');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One message to the light's app port; for devStatus, its answer's data.
function app(ip, msg) {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    if (msg.cmd !== 'devStatus') {
      s.send(JSON.stringify(msg), 4010, ip, (err) => {
        s.close();
        if (err) reject(err);
        else resolve();
      });
      return;
    }
    const timer = setTimeout(() => {
      s.close();
      reject(new Error('no status'));
    }, 5000);
    s.on('message', (m) => {
      clearTimeout(timer);
      s.close();
      resolve(JSON.parse(m.toString()).msg.data);
    });
    s.send(JSON.stringify(msg), 4010, ip);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, ip] = args;
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '13,23,25,2F,8');
  const read = () => readChars({ on: '25', bri: '8', hue: '13', sat: '2F' });
  const status = () => app(ip, { cmd: 'devStatus' });

  await step('first status', async () => {
    // The light starts off at 60 % with the colour 255, 191, 128: hue 30
    // and saturation 50.
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 60 && last.hue === 30 && last.sat === 50;
    }, `the light's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['13'], ids['2F']]));
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await status()).onOff === 1, 'the light on');
  });
  await step('dim', async () => {
    await write('8', 30);
    await until(async () => (await status()).brightness === 30, 'brightness 30 at the light');
  });
  await step('colour', async () => {
    await write('2F', 100);
    await write('13', 240);
    await until(async () => {
      const col = (await status()).color;
      return col.r === 0 && col.g === 0 && col.b === 255;
    }, 'blue at the light');
  });
  await step('changed at the light', async () => {
    await app(ip, { cmd: 'turn', data: { value: 0 } });
    await app(ip, { cmd: 'brightness', data: { value: 100 } });
    await app(ip, { cmd: 'colorwc', data: { color: { r: 255, g: 0, b: 0 }, colorTemInKelvin: 0 } });
    await until(async () => evented('25', false) && evented('8', 100) && evented('13', 0),
      `events of off, 100 % and hue 0 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
