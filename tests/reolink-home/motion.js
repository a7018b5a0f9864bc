// Home against a Reolink camera accessory, with the pinned hap-controller:
// pairs, finds the motion sensor and a view switch, subscribes to both and
// says so ("step subscribe"), on which the test makes the camera push a
// motion alarm; waits for the motion event, then turns the view switch on
// and waits for it to spring back off.
//
//   node motion.js PORT CODE VIEW
'use strict';

const { HttpClient } = require('hap-controller');
const { check, step, waitFor, run } = require('./steps');

const [port, code, view] = process.argv.slice(2);
const host = '127.0.0.1';
const deviceId = 'AA:BB:CC:DD:EE:02';

// "00000085-0000-1000-8000-0026BB765291" and "85" are both the motion sensor.
function short(type) {
  const t = String(type).toUpperCase();
  const m = /^([0-9A-F]{8})-0000-1000-8000-0026BB765291$/.exec(t);
  return m ? m[1].replace(/^0+/, '') : t.replace(/^0+/, '');
}
function charOf(service, type) {
  const c = service.characteristics.find((x) => short(x.type) === type);
  check(c, `service ${short(service.type)} has no characteristic ${type}`);
  return c;
}

run(async () => {
  const setup = new HttpClient(deviceId, host, Number(port));
  await step('pair setup', () => setup.pairSetup(code));
  const c = new HttpClient(deviceId, host, Number(port), setup.getLongTermData());
  const db = await step('accessories', () => c.getAccessories());
  const acc = db.accessories[0];
  const sensor = acc.services.find((s) => short(s.type) === '85');
  check(sensor, 'no motion sensor');
  const motion = `${acc.aid}.${charOf(sensor, '22').iid}`;
  const sw = acc.services.find((s) => short(s.type) === '49' && charOf(s, '23').value === view);
  check(sw, `no switch for the view ${view}`);
  const on = `${acc.aid}.${charOf(sw, '25').iid}`;

  const events = [];
  c.on('event', (ev) => events.push(...ev.characteristics));
  const evented = (id, value) => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === value);
  await step('subscribe', () => c.subscribeCharacteristics([motion, on]));
  await step('motion event', () => waitFor(() => evented(motion, true) || evented(motion, 1), 'motion event'));

  await step('view switch on', () => c.setCharacteristics({ [on]: true }));
  await step('switch springs back', () => waitFor(() => evented(on, false) || evented(on, 0), 'switch-off event'));
  const r = await c.getCharacteristics([on]);
  check(r.characteristics[0].value === false || r.characteristics[0].value === 0, 'the switch is still on');
  await c.unsubscribeCharacteristics([motion, on]).catch(() => {});
  await c.close().catch(() => {});
});
