// Drives a Meross strip of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake strip;
// one step per run, the pairing kept in a file between runs:
//   node meross.js pair PORT FILE CODE     pairs and saves the pairing
//   node meross.js drive PORT FILE NAME FAKE
// NAME is the strip's accessory, FAKE the fake's base URL. Channel 0 is
// switched on from Home (checked at the fake), channel 1 at the strip, and
// switching channel 0 off from Home makes the helper poll at once, so the
// change at the strip reaches Home as an event. Prints "step <name>
// <milliseconds>" per step and "done"; a failed check prints "FAIL <step>:
// <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, waitFor, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

function fake(base, path) {
  return new Promise((resolve, reject) => {
    http.get(`${base}${path}`, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        try {
          resolve(JSON.parse(text));
        } catch (e) {
          reject(e);
        }
      });
    }).on('error', reject);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, db, events } = await peer.connect(port, file);
  const acc = peer.find(db, name);
  const outlets = acc.services.filter((s) => peer.short(s.type) === '47');
  check(outlets.length === 2, `${outlets.length} outlets`);
  const on = outlets.map((s) => peer.id(acc, s.characteristics.find((x) => peer.short(x.type) === '25')));
  const names = outlets.map((s) => s.characteristics.find((x) => peer.short(x.type) === '23').value);
  check(names.join(',') === 'Desk All,Lamp', `outlet names ${names}`);
  const write = async (id, value) => {
    const w = await c.setCharacteristics({ [id]: value });
    return !w.characteristics.some((x) => x.status);
  };

  await step('subscribe', () => c.subscribeCharacteristics(on));
  // Writes are taken once the first poll has confirmed the strip.
  await step('channel 0 on from Home', async () => {
    await until(() => write(on[0], true), 'a write taken');
    await until(async () => (await fake(base, '/fake/state'))['0'] === true, 'channel 0 on at the fake');
  });
  await step('channel 1 on at the strip', async () => {
    await fake(base, '/fake/set?channel=1&on=true');
    check(await write(on[0], false), 'channel 0 off refused');
    await waitFor(() => events.some((e) => `${e.aid}.${e.iid}` === on[1] && e.value === true),
      `an event of channel 1 on (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
