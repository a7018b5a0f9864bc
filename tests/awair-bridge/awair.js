// Reads the Awair monitor of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake monitor;
// one step per run, the pairing kept in a file between runs:
//   node awair.js pair PORT FILE CODE          pairs and saves the pairing
//   node awair.js drive PORT FILE NAME FAKE    the readings, as events
// FAKE is the fake's base URL; the fake holds its readings until released,
// so the subscription is in place before the first reading lands. Prints
// "step <name> <milliseconds>" per step and "done"; a failed check prints
// "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, step, until, request, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, db, events } = await peer.connect(port, file);
  const acc = peer.find(db, name);
  const at = (service, type) => peer.id(acc, peer.char(acc, service, type));
  const want = { quality: [at('8D', '95'), 1], temp: [at('8A', '11'), 21.3], humid: [at('82', '10'), 48.2],
                 co2: [at('97', '93'), 612], detected: [at('97', '92'), 0] };
  await step('subscribe', () => c.subscribeCharacteristics(Object.values(want).map(([id]) => id)));
  await step('first reading', async () => {
    const r = await request(`${base}/test/release`, 'POST', {});
    check(r.status === 200, `the fake answered ${r.status}`);
    const evented = (id, value) => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === value);
    // CarbonDioxideDetected starts at 0 and stays there: no event for it.
    await until(async () => ['quality', 'temp', 'humid', 'co2'].every((k) => evented(...want[k])),
      `events of the readings (got ${JSON.stringify(events)})`);
  });
  await step('read', async () => {
    const keys = Object.keys(want);
    const r = await c.getCharacteristics(keys.map((k) => want[k][0]));
    keys.forEach((k, i) => check(r.characteristics[i].value === want[k][1],
      `${k} reads ${r.characteristics[i].value}, want ${want[k][1]}`));
  });
  await c.close().catch(() => {});
}

run(main);
