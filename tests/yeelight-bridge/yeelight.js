// Drives the Yeelight bulb of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, and talks to the fake bulb
// in its own JSON lines over TCP, as the maker's app would; one step per
// run, the pairing kept in a file between runs:
//   node yeelight.js pair PORT FILE CODE          pairs and saves the pairing
//   node yeelight.js drive PORT FILE NAME IP      on, brightness and colour both ways
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const net = require('net');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One command to the bulb on TCP 55443; its answer's result.
function bulb(ip, method, params) {
  return new Promise((resolve, reject) => {
    const s = net.connect(55443, ip);
    let buf = '';
    const timer = setTimeout(() => {
      s.destroy();
      reject(new Error(`no answer to ${method}`));
    }, 5000);
    s.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    s.on('data', (d) => {
      buf += d.toString();
      for (let nl; (nl = buf.indexOf('\n')) >= 0; buf = buf.slice(nl + 1)) {
        const r = JSON.parse(buf.slice(0, nl));
        if (r.id !== 1) continue;
        clearTimeout(timer);
        s.end();
        if (r.error) reject(new Error(`${method}: ${JSON.stringify(r.error)}`));
        else resolve(r.result);
        return;
      }
    });
    s.write(JSON.stringify({ id: 1, method, params }) + '\r\n');
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, ip] = args;
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '13,23,25,2F,77,8,CE');
  const read = () => readChars({ on: '25', bri: '8', ct: 'CE', fault: '77' });
  const props = async () => {
    const [power, bright, ct, hue, sat, mode] = await bulb(ip, 'get_prop',
      ['power', 'bright', 'ct', 'hue', 'sat', 'color_mode']);
    return { power, bright, ct, hue, sat, mode };
  };

  await step('first poll', async () => {
    // The bulb starts off at 50 % and 2700 K: 1e6 / 2700 = 370 mireds.
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.bri === 50 && last.ct === 370 && last.fault === 0;
    }, `the bulb's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25'], ids['8'], ids['13'], ids['2F']]));
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await props()).power === 'on', 'the bulb on');
  });
  await step('dim', async () => {
    await write('8', 30);
    await until(async () => (await props()).bright === '30', 'brightness 30 at the bulb');
  });
  await step('colour', async () => {
    await write('2F', 100);
    await write('13', 240);
    await until(async () => {
      const p = await props();
      return p.hue === '240' && p.sat === '100' && p.mode === '3';
    }, 'blue at the bulb');
  });
  await step('changed at the bulb', async () => {
    for (const [method, params] of [['set_power', ['off']], ['set_bright', [100]], ['set_hsv', [0, 100]]]) {
      const r = await bulb(ip, method, params);
      check(r[0] === 'ok', `the bulb answered ${JSON.stringify(r)}`);
    }
    await until(async () => evented('25', false) && evented('8', 100) && evented('13', 0),
      `events of off, 100 % and hue 0 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
