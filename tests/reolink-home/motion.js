// Home against a Reolink camera accessory, with the pinned hap-controller:
// pairs, finds the motion sensor and a view switch, subscribes to both and
// says so by making the file SUBSCRIBED, on which the test makes the camera
// push a motion alarm; waits for the motion event, then turns the view switch on
// and waits for it to spring back off. Loads steps.js and the bridge tests'
// peer.js from beside it.
//
//   node motion.js PORT CODE VIEW SUBSCRIBED
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, step, waitFor, run } = require('./steps');
const { short, pair, connect, id, char } = require('./peer');

const [port, code, view, subscribed] = process.argv.slice(2);

run(async () => {
  const file = path.join(os.tmpdir(), `reolink-home-pairing-${process.pid}.json`);
  await pair(Number(port), file, code);
  const { c, db, events } = await connect(Number(port), file);
  fs.rmSync(file, { force: true });
  const acc = db.accessories[0];
  const motion = id(acc, char(acc, '85', '22'));
  const sw = acc.services.find(
    (s) => short(s.type) === '49' && s.characteristics.some((x) => short(x.type) === '23' && x.value === view));
  check(sw, `no switch for the view ${view}`);
  const on = id(acc, sw.characteristics.find((x) => short(x.type) === '25'));

  const evented = (addr, value) => events.some((e) => `${e.aid}.${e.iid}` === addr && (e.value === value || e.value === Number(value)));
  await step('subscribe', () => c.subscribeCharacteristics([motion, on]));
  fs.writeFileSync(subscribed, '');
  await step('motion event', () => waitFor(() => evented(motion, true), 'motion event'));

  await step('view switch on', () => c.setCharacteristics({ [on]: true }));
  await step('switch springs back', () => waitFor(() => evented(on, false), 'switch-off event'));
  await c.unsubscribeCharacteristics([motion, on]).catch(() => {});
  await c.close().catch(() => {});
});
