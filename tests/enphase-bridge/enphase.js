// Reads the Enphase gateway of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package; one step per run, the
// pairing kept in a file between runs:
//   node enphase.js pair PORT FILE CODE       pairs and saves the pairing
//   node enphase.js read PORT FILE NAME       the watts made and used, Producing open
//   node enphase.js refused PORT FILE NAME    every Status Fault set
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);
const WATTS = '6F1B3C2A-9D4E-4B7A-8C55-2E0D7A41B910';
const USED = 'E863F10D-079E-48FF-8F27-9C2605A29F52';

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'read' || cmd === 'refused', `unknown command ${cmd}`);
  const name = args[0];
  const { c, db } = await peer.connect(port, file);
  const acc = peer.find(db, name);
  const services = acc.services.map((s) => {
    const out = { type: peer.short(s.type) };
    for (const x of s.characteristics) out[peer.short(x.type)] = peer.id(acc, x);
    return out;
  });
  const kinds = services.map((s) => s.type).join(',');
  check(kinds === '3E,84,84,80', `services ${kinds}`);
  const [, made, used, producing] = services;
  const read = async (addrs) => {
    const r = await c.getCharacteristics(addrs);
    return r.characteristics.map((x) => x.value);
  };
  if (cmd === 'read') {
    await step('first poll', async () => {
      let last;
      await until(async () => {
        last = await read([made['6B'], made[WATTS], used['6B'], used[USED], producing['6A'], made['77']]);
        const [lux, watts, ulux, uwatts, open, fault] = last;
        return lux === 2500 && watts === 2500 && ulux === 800 && uwatts === 800 && open === 1 && fault === 0;
      }, `the gateway's readings in Home (last ${JSON.stringify(last)})`);
    });
  } else {
    await step('fault', async () => {
      let last;
      await until(async () => {
        last = await read([made['77'], used['77'], producing['77']]);
        return last.every((v) => v === 1);
      }, `Status Fault on every service (last ${JSON.stringify(last)})`);
    });
  }
  await c.close().catch(() => {});
}

run(main);
