// Drives the Blink system of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Blink
// cloud; one step per run, the pairing kept in a file between runs:
//   node blink.js pair PORT FILE CODE
//   node blink.js drive PORT FILE
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const { c, ids } = await peer.service(port, file, 'Home', '7E', '23,66,67,77');
  const read = async () => {
    const r = await c.getCharacteristics([ids['66'], ids['67'], ids['77']]);
    const [current, target, fault] = r.characteristics.map((x) => x.value);
    return { current, target, fault };
  };
  const write = async (id, value) => {
    const r = await c.setCharacteristics({ [id]: value }).catch((e) => e);
    const s = (r.characteristics || []).find((x) => x.status);
    return s ? s.status : 0;
  };
  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await read();
      return last.current === 3 && last.target === 3 && last.fault === 0;
    }, `disarmed in Home (last ${JSON.stringify(last)})`);
  });
  await step('arm away', async () => {
    check(await write(ids['67'], 1) === 0, 'arming was refused');
    await until(async () => (await read()).current === 1, 'armed away in Home after the cloud took it');
  });
  await step('disarm', async () => {
    check(await write(ids['67'], 3) === 0, 'disarming was refused');
    await until(async () => (await read()).current === 3, 'disarmed in Home after the cloud took it');
  });
  await c.close().catch(() => {});
}

run(main);
