// Reads a UniFi Protect console's cameras through the program's HomeKit
// bridge as a controller would, with the pinned hap-controller package;
// one step per run, the pairing kept in a file between runs:
//   node protect.js pair PORT FILE CODE   pairs and saves the pairing
//   node protect.js drive PORT FILE FAKE  FAKE: the fake console's controls
// The doorbell "Front" has a Motion Sensor and a primary Doorbell, the camera
// "Yard" a Motion Sensor alone; a motion and a ring made at the console come
// to Home as events. Prints "step <name> <milliseconds>" per step and "done";
// a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, waitFor, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

function control(base, path) {
  return new Promise((resolve, reject) => {
    http.get(`${base}${path}`, (res) => {
      res.resume();
      res.on('end', resolve);
    }).on('error', reject);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const base = args[0];
  const { c, db, events } = await peer.connect(port, file);
  const front = peer.find(db, 'Front');
  const yard = peer.find(db, 'Yard');
  const types = (acc) => acc.services.map((s) => peer.short(s.type)).join(',');
  check(types(front) === '3E,85,121', `Front has ${types(front)}`);
  check(types(yard) === '3E,85', `Yard has ${types(yard)}`);
  const primary = (acc, t) => acc.services.find((s) => peer.short(s.type) === t).primary === true;
  check(primary(front, '121') && !primary(front, '85') && primary(yard, '85'), 'primary services');
  const motion = peer.ids(front, '85');
  const yardMotion = peer.ids(yard, '85');
  const bell = peer.ids(front, '121');
  const read = async (id) => (await c.getCharacteristics([id])).characteristics[0].value;
  check((await read(motion['22'])) === false, 'Front shows motion at start');
  check((await read(yardMotion['77'])) === 0, 'Yard shows a fault');

  await step('subscribe', () => c.subscribeCharacteristics([motion['22'], bell['73'], yardMotion['22']]));
  const evented = (id, value) => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === value);
  await step('motion at the yard camera', async () => {
    await control(base, '/fake/motion?id=yard');
    await waitFor(() => evented(yardMotion['22'], true), `a motion event (got ${JSON.stringify(events)})`);
    await waitFor(() => evented(yardMotion['22'], false), 'the motion ending');
  });
  await step('a ring at the door', async () => {
    await control(base, '/fake/ring?id=door');
    await waitFor(() => evented(bell['73'], 0), `a press (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
