// Drives the Harmony Hub's switches on the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake hub; one step per run, the pairing kept in a file between runs:
//   node harmony.js pair PORT FILE CODE          pairs and saves the pairing
//   node harmony.js drive PORT FILE NAME FAKE    start, off, and the hub's own change
// FAKE is the fake hub's base URL. Prints "step <name> <milliseconds>" per
// step and "done"; a failed check prints "FAIL <step>: <why>" and exits 1.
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
  // The switches by their names: each activity's On.
  const on = {};
  for (const s of acc.services) {
    if (peer.short(s.type) !== '49') continue;
    const label = s.characteristics.find((x) => peer.short(x.type) === '23').value;
    on[label] = peer.id(acc, s.characteristics.find((x) => peer.short(x.type) === '25'));
  }
  check(JSON.stringify(Object.keys(on)) === '["Watch TV","Listen to Music"]', `switches ${Object.keys(on)}`);
  const state = async () => JSON.parse((await request(`${base}/state`, 'GET')).text);
  const read = async () => (await c.getCharacteristics([on['Watch TV'], on['Listen to Music']])).characteristics
    .map((x) => x.value);
  const write = async (label, value) => {
    const r = await c.setCharacteristics({ [on[label]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${label}: ${JSON.stringify(r)}`);
  };
  const evented = (label, value) => events.some((e) => `${e.aid}.${e.iid}` === on[label] && e.value === value);

  await step('connected', async () => {
    let last;
    await until(async () => {
      try {
        last = await read();
      } catch (e) {
        return false;
      }
      return JSON.stringify(last) === '[false,false]';
    }, `both switches off (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([on['Watch TV'], on['Listen to Music']]));
  await step('start Watch TV', async () => {
    await write('Watch TV', true);
    await until(async () => (await state()).current === '101', 'activity 101 at the fake');
    check(JSON.stringify(await read()) === '[true,false]', 'only Watch TV on');
  });
  await step('turn it off', async () => {
    await write('Watch TV', false);
    await until(async () => (await state()).current === '-1', 'everything off at the fake');
    check(JSON.stringify((await state()).runs) === '["101","-1"]', 'the starts sent');
  });
  await step('changed with the hub\'s remote', async () => {
    const r = await request(`${base}/press`, 'POST', { activity: 102 });
    check(r.status === 200, `the fake answered ${r.status}`);
    await until(async () => evented('Listen to Music', true), `an event of Listen to Music on (got ${JSON.stringify(events)})`);
    check(JSON.stringify(await read()) === '[false,true]', 'only Listen to Music on');
  });
  await c.close().catch(() => {});
}

run(main);
