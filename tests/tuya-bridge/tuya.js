// Drives the Tuya accessories of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, and acts on the
// fake Tuya devices through their control ports, as the maker's app would;
// one step per run, the pairing kept in a file between runs:
//   node tuya.js pair PORT FILE CODE      pairs and saves the pairing
//   node tuya.js drive PORT FILE          switches a socket, dims the light,
//                                         and sees a change at the plug as an event
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const net = require('net');
const { check, step, waitFor, until, run } = require('./steps');
const peer = require('./peer');
const { find, char, id } = peer;

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

const PLUG = { id: 'bf0011aa22bb33cc4d5e', control: 7000 };
const LIGHT = { id: 'bf77light00000000000', control: 7001 };

// One line to a fake's control port, its answer.
function control(dev, line) {
  return new Promise((resolve, reject) => {
    const s = net.connect(dev.control, '127.0.0.1', () => s.write(`${line}\n`));
    let got = '';
    s.setTimeout(10000, () => s.destroy(new Error('no answer')));
    s.on('data', (d) => {
      got += d;
    });
    s.on('end', () => resolve(got.trim()));
    s.on('error', reject);
  });
}
async function dps(dev) {
  return JSON.parse(await control(dev, `get ${dev.id}`));
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown step ${cmd}`);
  const { c, db, events } = await peer.connect(port, file);
  const one = find(db, 'Desk 1');
  const two = find(db, 'Desk 2');
  const light = find(db, 'Tuya 0000');
  const write = async (acc, service, type, value) => {
    const r = await c.setCharacteristics({ [id(acc, char(acc, service, type))]: value });
    check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
  };

  await step('switch socket 2 from Home', async () => {
    await write(two, '47', '25', true);
    const d = await dps(PLUG);
    check(d['2'] === true && d['1'] === false, `plug data points ${JSON.stringify(d)}`);
  });
  await step('dim the light from Home', async () => {
    await write(light, '43', '8', 50);
    const d = await dps(LIGHT);
    check(d['20'] === true && d['22'] === 500, `light data points ${JSON.stringify(d)}`);
  });
  await step('warm the light from Home', async () => {
    await write(light, '43', 'CE', 320);
    const d = await dps(LIGHT);
    check(d['21'] === 'white' && d['23'] === 500, `light data points ${JSON.stringify(d)}`);
  });
  await step('read back', async () => {
    const on = id(two, char(two, '47', '25'));
    await until(async () => (await c.getCharacteristics([on])).characteristics[0].value === true, 'socket 2 on');
  });
  const on1 = id(one, char(one, '47', '25'));
  await step('subscribe', () => c.subscribeCharacteristics([on1]));
  await step('switch socket 1 at the plug', async () => {
    check((await control(PLUG, `set ${PLUG.id} 1 true`)) === 'ok', 'control set');
    await waitFor(
      () => events.some((e) => `${e.aid}.${e.iid}` === on1 && (e.value === true || e.value === 1)),
      'On event after the change at the plug',
    );
  });
  await c.close().catch(() => {});
}

run(main);
