// Drives the Hatch Rest+ of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Hatch
// cloud; one step per run, the pairing kept in a file between runs:
//   node hatch.js pair PORT FILE CODE     pairs and saves the pairing
//   node hatch.js drive PORT FILE NAME    the shadow shown, then power,
//                                         volume, sound, colour, brightness
//                                         and mute written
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
  const [name] = args;
  const light = await peer.service(port, file, name, '43', '13,23,25,2F,8');
  const { c } = light;
  const acc = peer.find(await c.getAccessories(), name);
  const sound = peer.ids(acc, '49');
  const speaker = peer.ids(acc, '113');
  const read = async (addrs) => (await c.getCharacteristics(addrs)).characteristics.map((x) => x.value);
  const write = async (addr, value) => {
    const r = await c.setCharacteristics({ [addr]: value });
    check(!r.characteristics.some((x) => x.status), `write ${addr}: ${JSON.stringify(r)}`);
  };
  await step('shadow shown', async () => {
    let last;
    await until(async () => {
      last = [
        ...(await read([light.ids['25'], light.ids['8'], light.ids['13'], light.ids['2F']])),
        ...(await read([sound['25'], speaker['119']])),
      ];
      return JSON.stringify(last) === JSON.stringify([false, 50, 0, 100, false, 25]);
    }, `the reported shadow in Home (last ${JSON.stringify(last)})`);
  });
  await step('power', () => write(light.ids['25'], true));
  await step('volume', () => write(speaker['119'], 50));
  await step('sound', () => write(sound['25'], true));
  await step('colour', () => write(light.ids['13'], 240));
  await step('brightness', () => write(light.ids['8'], 40));
  await step('mute', () => write(speaker['11A'], true));
  await c.close().catch(() => {});
}

run(main);
