// Drives the Daikin unit of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake adapter;
// one step per run, the pairing kept in a file between runs:
//   node daikin.js pair PORT FILE CODE          pairs and saves the pairing
//   node daikin.js drive PORT FILE NAME FAKE    on, heat and a threshold, both ways
//   node daikin.js gone PORT FILE NAME          the adapter is gone
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);
const types = '11,12,23,29,77,B0,B1,B2,B6,D';  // short types: 0D is D
const names = { active: 'B0', current: 'B1', target: 'B2', cool: 'D', heat: '12', temp: '11', fault: '77' };

// The fake's control record as a table.
async function control(base) {
  const r = await request(`${base}/aircon/get_control_info`, 'GET');
  return Object.fromEntries(r.text.split(',').map((kv) => kv.split('=')));
}

async function drive(name, base) {
  const { c, events, ids, evented, read, write } = await peer.service(port, file, name, 'BC', types);
  await step('first poll', async () => {
    // The fake starts off, cooling at 25.0, 21.5 inside.
    let last;
    await until(async () => {
      last = await read(names);
      return last.active === 0 && last.current === 0 && last.target === 2 && last.cool === 25 &&
        last.heat === 25 && last.temp === 21.5 && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids.B0, ids.B1, ids.B2, ids.D, ids['12']]));
  await step('switch on', async () => {
    await write('B0', 1);
    await until(async () => (await control(base)).pow === '1', 'the unit on at the fake');
  });
  await step('heat', async () => {
    await write('B2', 1);
    // Heating takes its remembered setpoint, 21.0.
    await until(async () => {
      const k = await control(base);
      return k.mode === '4' && k.stemp === '21.0';
    }, 'heating at 21.0 at the fake');
  });
  await step('heating threshold', async () => {
    await write('12', 23);
    await until(async () => (await control(base)).stemp === '23.0', 'a setpoint of 23.0 at the fake');
  });
  await step('changed at the unit', async () => {
    const r = await request(`${base}/aircon/set_control_info?pow=1&mode=3&stemp=24.0&shum=0&f_rate=A&f_dir=0`, 'GET');
    check(r.text === 'ret=OK', `the fake answered ${r.text}`);
    await until(async () => evented('B2', 2) && evented('D', 24) && evented('B1', 3),
      `events of cooling at 24 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

async function gone(name) {
  const { c, ids } = await peer.service(port, file, name, 'BC', types);
  const status = async (type, value) => {
    const r = await c.setCharacteristics({ [ids[type]]: value });
    return (r.characteristics.find((x) => x.status) || { status: 0 }).status;
  };
  await step('write fails', async () => {
    const s = await status('B0', 0);
    check(s === -70402, `switching off without the unit gave ${s}`);
  });
  await step('no response', async () => {
    // Each failed write and poll counts; three in a row mark the unit down.
    let last;
    await until(async () => {
      await status('B0', 0);
      const r = await c.getCharacteristics([ids.B0]);
      last = r.characteristics[0];
      return last.status === -70402;
    }, `reads refused as no response (last ${JSON.stringify(last)})`);
  });
  await c.close().catch(() => {});
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  if (cmd === 'drive') return drive(args[0], args[1]);
  check(cmd === 'gone', `unknown command ${cmd}`);
  return gone(args[0]);
}

run(main);
