// Drives the Roku TV of the program's HomeKit bridge as a controller would,
// with the pinned hap-controller package, against the fake Roku; one step
// per run, the pairing kept in a file between runs:
//   node roku.js pair PORT FILE CODE          pairs and saves the pairing
//   node roku.js drive PORT FILE NAME FAKE    inputs, keys, volume, power both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, request, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the fake Roku; its answer's body.
async function ecp(base, method, path) {
  const r = await request(`${base}${path}`, method);
  check(r.status === 200, `${path}: ${r.status}`);
  return r.text;
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const tv = await peer.service(port, file, name, 'D8', '77,B0,E1,E3,E7,E8');
  const { c, events, evented } = tv;
  const db = await c.getAccessories();
  const speaker = peer.ids(peer.find(db, name), '113');
  const setSpeaker = async (t, value) => {
    const r = await c.setCharacteristics({ [speaker[t]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${t}: ${JSON.stringify(r)}`);
  };

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await tv.read({ active: 'B0', input: 'E7', fault: '77' });
      return last.active === 1 && last.input === 3 && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([tv.ids.B0, tv.ids.E7, tv.ids['77']]));
  await step('switch input', async () => {
    await tv.write('E7', 1);
    await until(async () => /id="tvinput.hdmi2"/.test(await ecp(base, 'GET', '/query/active-app')),
      'Apple TV in front at the fake');
  });
  await step('remote key', () => tv.write('E1', 4));
  await step('volume up', () => setSpeaker('EA', 0));
  await step('mute', () => setSpeaker('11A', true));
  await step('switch off', async () => {
    await tv.write('B0', 0);
    await until(async () => /<power-mode>DisplayOff</.test(await ecp(base, 'GET', '/query/device-info')),
      'the TV off at the fake');
  });
  await step('changed at the Roku', async () => {
    events.length = 0;  // only what follows counts
    await ecp(base, 'POST', '/fake/app/tvinput.dtv');
    await until(async () => evented('E7', 2), `an event of input 2 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
