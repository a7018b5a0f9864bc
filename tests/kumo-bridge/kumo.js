// Drives the Kumo unit of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake unit;
// one step per run, the pairing kept in a file between runs:
//   node kumo.js pair PORT FILE CODE          pairs and saves the pairing
//   node kumo.js drive PORT FILE NAME UNIT    heat, thresholds and fan
// UNIT is the fake unit's base URL. Prints "step <name> <milliseconds>" per
// step and "done"; a failed check prints "FAIL <step>: <why>" and exits
// with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);
const types = '11,12,23,29,77,B0,B1,B2,D';  // short types: 0D is D

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, events, ids, evented, read, write } = await peer.service(port, file, name, 'BC', types);
  const unit = async () => JSON.parse((await request(`${base}/state`, 'GET')).text);
  const names = { active: 'B0', current: 'B1', target: 'B2', temp: '11', cool: 'D', heat: '12', fault: '77' };
  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await read(names);
      return last.active === 0 && last.temp === 21.5 && last.cool === 24 && last.heat === 20 && last.fault === 0;
    }, `the unit's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids.B0, ids.B1, ids.B2, ids.D, ids['12'], ids['29']]));
  await step('heat', async () => {
    await write('B2', 1);
    await until(async () => (await unit()).mode === 'heat', 'heat at the unit');
    // The read the write asks for brings the unit's state back as events.
    await until(async () => evented('B0', 1) && evented('B1', 2),
      `events of the unit heating (got ${JSON.stringify(events)})`);
  });
  await step('thresholds', async () => {
    await write('12', 22.5);
    await write('D', 26);
    await until(async () => {
      const u = await unit();
      return u.spHeat === 22.5 && u.spCool === 26;
    }, 'both set points at the unit');
  });
  await step('fan', async () => {
    await write('29', 80);
    await until(async () => (await unit()).fanSpeed === 'powerful', 'the powerful fan at the unit');
  });
  await c.close().catch(() => {});
}

run(main);
