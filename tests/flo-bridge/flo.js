// Drives the Moen Flo devices of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake cloud; one step per run, the pairing kept in a file between runs:
//   node flo.js pair PORT FILE CODE     pairs and saves the pairing
//   node flo.js drive PORT FILE         reads both devices, closes the valve
// The shutoff's Active is written 0 (closing is sent) and 1 (close-only
// refuses it with -70404). Prints "step <name> <milliseconds>" per step and
// "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const valve = await peer.service(port, file, 'Main Water', 'D0', '23,77,B0,D2,D5');
  await peer.service(port, file, 'Main Water', '83', '23,70,77');
  const water = await peer.service(port, file, 'Main Water', '8A', '11,23,77');
  const leak = await peer.service(port, file, 'Laundry', '83', '23,70,77');
  const hum = await peer.service(port, file, 'Laundry', '82', '10,23,77');
  const bat = await peer.service(port, file, 'Laundry', '96', '68,79,8F');

  await step('the devices in Home', async () => {
    let last;
    await until(async () => {
      last = [await valve.read({ active: 'B0', inUse: 'D2', fault: '77' }), await water.read({ t: '11' }),
        await leak.read({ leak: '70' }), await hum.read({ h: '10' }), await bat.read({ level: '68', low: '79' })];
      return last[0].active === 1 && last[0].inUse === 1 && last[0].fault === 0 && last[1].t === 15 &&
        last[2].leak === 0 && last[3].h === 41 && last[4].level === 80 && last[4].low === 0;
    }, `both devices read (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => valve.c.subscribeCharacteristics([valve.ids.D2]));
  await step('close the valve', async () => {
    await valve.write('B0', 0);
    await until(async () => (await valve.read({ active: 'B0' })).active === 0, 'Active 0');
  });
  await step('open is refused', async () => {
    const r = await valve.c.setCharacteristics({ [valve.ids.B0]: 1 });
    check(r.characteristics.some((x) => x.status === -70404), `an open taken: ${JSON.stringify(r)}`);
  });
  await valve.c.close().catch(() => {});
}

run(main);
