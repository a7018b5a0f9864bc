// Home against a Ring doorbell's own camera server, with the pinned
// hap-controller: pairs with the main bridge's code, finds the doorbell
// (primary) beside the camera's streaming, motion and recording services,
// and takes a picture, which must be the fake cloud's with its capture time;
// then subscribes to the doorbell's press and the motion sensor, says so by
// making the file SUBSCRIBED, and makes SEEN_DING once a single press comes
// and SEEN_MOTION once motion turns on, while the test pushes them. Loads
// steps.js and the bridge tests' peer.js from beside it.
//
//   node ring.js PORT CODE JPEG SUBSCRIBED SEEN_DING SEEN_MOTION
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, step, until, run } = require('./steps');
const { short, pair, connect, id, char } = require('./peer');

const [port, code, jpeg, subscribed, seenDing, seenMotion] = process.argv.slice(2);
const pictureTaken = '77DE5601-927B-4BB8-970A-9A54170284D0';

run(async () => {
  const file = path.join(os.tmpdir(), `ring-home-pairing-${process.pid}.json`);
  await pair(Number(port), file, code);
  const { c, db, events } = await connect(Number(port), file);
  fs.rmSync(file, { force: true });
  check(db.accessories.length === 1, `${db.accessories.length} accessories`);
  const acc = db.accessories[0];
  const types = acc.services.map((s) => short(s.type));
  for (const t of ['3E', '110', '112', '113', '85', '204', '21A', '129', '121']) {
    check(types.includes(t), `no service ${t}: ${types.join(',')}`);
  }
  const bell = acc.services.find((s) => short(s.type) === '121');
  check(bell.primary, 'the doorbell is not primary');
  check(char(acc, '3E', '21').value === 'Ring Doorbell', `model ${char(acc, '3E', '21').value}`);

  // The first picture waits for the account's first device list.
  const want = fs.readFileSync(jpeg);
  let img;
  await step('picture', () =>
    until(async () => {
      img = await c.getImage(640, 480, acc.aid).catch(() => undefined);
      return img !== undefined && img.length > 0;
    }, 'picture'));
  check(Buffer.compare(Buffer.from(img), want) === 0, `picture of ${img.length} bytes, not the fake's`);
  const taken = acc.services.flatMap((s) => s.characteristics).find((x) => short(x.type) === pictureTaken);
  check(taken, 'no picture-taken time');
  const got = await c.getCharacteristics([`${acc.aid}.${taken.iid}`]);
  check(got.characteristics[0].value === 1765000000, `picture taken at ${got.characteristics[0].value}`);

  const press = id(acc, char(acc, '121', '73'));
  const motion = id(acc, char(acc, '85', '22'));
  const evented = (addr, value) => events.some((e) => `${e.aid}.${e.iid}` === addr && (e.value === value || e.value === Number(value)));
  await step('subscribe', () => c.subscribeCharacteristics([press, motion]));
  fs.writeFileSync(subscribed, '');
  await step('doorbell press', () => until(async () => evented(press, 0), 'doorbell press'));
  fs.writeFileSync(seenDing, '');
  await step('motion', () => until(async () => evented(motion, true), 'motion event'));
  fs.writeFileSync(seenMotion, '');
  await c.unsubscribeCharacteristics([press, motion]).catch(() => {});
  await c.close().catch(() => {});
});
