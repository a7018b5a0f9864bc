// Drives the WiZ bulb of the program's HomeKit bridge as a controller would,
// with the pinned hap-controller package, and talks to the fake bulb in its
// own JSON over UDP, as the maker's app would; one step per run, the pairing
// kept in a file between runs:
//   node wiz.js pair PORT FILE CODE          pairs and saves the pairing
//   node wiz.js drive PORT FILE NAME IP      on, brightness and colour both ways
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const dgram = require('dgram');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the bulb on UDP 38899; its reply's result.
function wiz(ip, method, params) {
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    const timer = setTimeout(() => {
      s.close();
      reject(new Error(`no answer to ${method}`));
    }, 5000);
    s.on('message', (msg) => {
      const r = JSON.parse(msg.toString());
      if (r.method !== method) return;
      clearTimeout(timer);
      s.close();
      resolve(r.result);
    });
    s.send(JSON.stringify({ method, params }), 38899, ip);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, ip] = args;
  const { c, events, ids, evented, read: readChars, write } =
    await peer.service(port, file, name, '43', '13,23,25,2F,77,8,CE');
  const read = () => readChars({ on: '25', bri: '8', ct: 'CE', fault: '77' });
  const pilot = () => wiz(ip, 'getPilot', {});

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
    await until(async () => (await pilot()).state === true, 'the bulb on');
  });
  await step('dim', async () => {
    await write('8', 30);
    await until(async () => (await pilot()).dimming === 30, 'dimming 30 at the bulb');
  });
  await step('colour', async () => {
    await write('2F', 100);
    await write('13', 240);
    await until(async () => {
      const p = await pilot();
      return p.r === 0 && p.g === 0 && p.b === 255;
    }, 'blue at the bulb');
  });
  await step('changed at the bulb', async () => {
    const r = await wiz(ip, 'setPilot', { state: false, dimming: 100, r: 255, g: 0, b: 0 });
    check(r.success === true, `the bulb answered ${JSON.stringify(r)}`);
    await until(async () => evented('25', false) && evented('8', 100) && evented('13', 0),
      `events of off, 100 % and hue 0 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
