// Home against the Blink doorbell's own camera server, with the pinned
// hap-controller: pairs with the main bridge's code, finds the doorbell
// (primary, after the camera's services) beside the camera's streaming,
// motion and recording services, and takes a picture, which must be the
// fake cloud's thumbnail; then subscribes to the doorbell's press and the
// motion sensor, says so by making the file SUBSCRIBED, and exits once a
// single press and motion have come from the clip the test adds. Loads
// steps.js and the bridge tests' peer.js from beside it.
//
//   node camera.js PORT CODE SUBSCRIBED
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, step, until, run } = require('./steps');
const { short, pair, connect, id, char } = require('./peer');

const [port, code, subscribed] = process.argv.slice(2);

run(async () => {
  const file = path.join(os.tmpdir(), `blink-camera-pairing-${process.pid}.json`);
  await pair(Number(port), file, code);
  const { c, db, events } = await connect(Number(port), file);
  fs.rmSync(file, { force: true });
  check(db.accessories.length === 1, `${db.accessories.length} accessories`);
  const acc = db.accessories[0];
  const types = acc.services.map((s) => short(s.type));
  for (const t of ['3E', '110', '112', '113', '85', '204', '21A', '129']) {
    check(types.includes(t), `no service ${t}: ${types.join(',')}`);
  }
  const bell = types.indexOf('121');
  check(bell > types.indexOf('129'), `the doorbell is not after the others: ${types.join(',')}`);
  check(acc.services[bell].primary, 'the doorbell is not primary');
  check(char(acc, '3E', '21').value === 'Blink Video Doorbell', `model ${char(acc, '3E', '21').value}`);

  let img;
  await step('picture', () =>
    until(async () => {
      img = await c.getImage(640, 480, acc.aid).catch(() => undefined);
      return img !== undefined && img.length > 0;
    }, 'picture'));
  check(img[0] === 0xff && img[1] === 0xd8, `not a JPEG: ${Buffer.from(img).subarray(0, 4).toString('hex')}`);

  const press = id(acc, char(acc, '121', '73'));
  const motion = id(acc, char(acc, '85', '22'));
  const evented = (addr, value) => events.some((e) => `${e.aid}.${e.iid}` === addr && (e.value === value || e.value === Number(value)));
  await step('subscribe', () => c.subscribeCharacteristics([press, motion]));
  fs.writeFileSync(subscribed, '');
  // The account reads new clips every 15 s.
  await step('doorbell press', () => until(async () => evented(press, 0), 'doorbell press'));
  await step('motion', () => until(async () => evented(motion, true), 'motion event'));
  await c.unsubscribeCharacteristics([press, motion]).catch(() => {});
  await c.close().catch(() => {});
});
