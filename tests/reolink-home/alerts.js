// Home against a Reolink camera that the helper started from its saved
// record, with the pinned hap-controller: pairs, subscribes to the motion
// sensor and says so by making the file SUBSCRIBED; then, ROUNDS times,
// waits for Motion Detected to turn on, makes PREFIX + "on" + round, waits
// for it to turn off and makes PREFIX + "off" + round. The test sends an
// alert after each off file and moves its clock on after each on file.
//
//   node alerts.js PORT CODE SUBSCRIBED PREFIX ROUNDS
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { step, waitFor, run } = require('./steps');
const { pair, connect, id, char } = require('./peer');

const [port, code, subscribed, prefix, rounds] = process.argv.slice(2);

run(async () => {
  const file = path.join(os.tmpdir(), `reolink-alerts-pairing-${process.pid}.json`);
  await pair(Number(port), file, code);
  const { c, db, events } = await connect(Number(port), file);
  fs.rmSync(file, { force: true });
  const acc = db.accessories[0];
  const motion = id(acc, char(acc, '85', '22'));
  const count = (value) =>
    events.filter((e) => `${e.aid}.${e.iid}` === motion && (e.value === value || e.value === Number(value))).length;

  await step('subscribe', () => c.subscribeCharacteristics([motion]));
  fs.writeFileSync(subscribed, '');
  for (let i = 1; i <= Number(rounds); i++) {
    await step(`motion on ${i}`, () => waitFor(() => count(true) >= i, `motion event ${i}`));
    fs.writeFileSync(`${prefix}on${i}`, '');
    await step(`motion off ${i}`, () => waitFor(() => count(false) >= i, `motion-off event ${i}`));
    fs.writeFileSync(`${prefix}off${i}`, '');
  }
  await c.unsubscribeCharacteristics([motion]).catch(() => {});
  await c.close().catch(() => {});
});
