// Drives the Hue accessories of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Hue bridge;
// one step per run, the pairing kept in a file between runs:
//   node hue.js pair PORT FILE CODE             pairs and saves the pairing
//   node hue.js fade PORT FILE NAME SECONDS     the fade switch's figures, on and off
//   node hue.js dial PORT FILE NAME CONTROL     the dial's buttons get the fake's turns
//   node hue.js bulb PORT FILE NAME LAMP BRIDGE the lightbulb follows and sets the lamp
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const https = require('https');
const { check, step, waitFor, until, run } = require('./steps');
const peer = require('./peer');
const { short, find, char, id } = peer;

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// The fade switch's own characteristics.
const DRIFT = 'E80FE5C8-8D7B-4DF1-AC66-85A42402E600';
const STARTED = 'E80FE5C8-8D7B-4DF1-AC66-85A42402E601';
const LENGTH = 'E80FE5C8-8D7B-4DF1-AC66-85A42402E602';

// A lamp as the fake bridge holds it.
function lamp(bridge, lampId) {
  return new Promise((resolve, reject) => {
    const req = https.get(
      {
        host: bridge,
        port: 443,
        path: `/clip/v2/resource/light/${lampId}`,
        headers: { 'hue-application-key': 'app-key-secret' },
        rejectUnauthorized: false,
      },
      (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => {
          try {
            resolve(JSON.parse(body).data[0]);
          } catch (e) {
            reject(e);
          }
        });
      },
    );
    req.on('error', reject);
  });
}

// TLV8 items: [type, bytes] pairs, values of 255 bytes or more in fragments.
function tlv(items) {
  const out = [];
  for (const [t, v] of items) {
    if (v.length === 0) out.push(t, 0);
    for (let i = 0; i < v.length; i += 255) {
      const part = v.slice(i, i + 255);
      out.push(t, part.length, ...part);
    }
  }
  return out;
}
function uint(v) {
  const n = v <= 0xff ? 1 : v <= 0xffff ? 2 : 4;
  const b = [];
  for (let i = 0; i < n; i++) b.push(Math.floor(v / 2 ** (8 * i)) & 0xff);
  return b;
}
function f32(v) {
  const b = Buffer.alloc(4);
  b.writeFloatLE(v);
  return [...b];
}
// A transition-control write as Home sends it: colour temperature at ctIID
// from 200 to 400 mired over an hour, adjusted by the brightness at briIID.
function schedule(briIID, ctIID) {
  const point = (m, ms) => [1, tlv([[1, f32(0)], [2, f32(m)], [3, uint(ms)], [4, uint(0)]])];
  const curve = tlv([point(200, 0), [0, []], point(400, 3600000), [2, uint(briIID)], [3, tlv([[1, uint(0)], [2, uint(100)]])]]);
  const params = tlv([[1, [1]], [2, new Array(8).fill(0)]]);
  const config = tlv([[1, uint(ctIID)], [2, params], [3, [1]], [5, curve], [6, uint(60000)], [8, uint(600000)]]);
  return Buffer.from(tlv([[2, tlv([[1, config]])]])).toString('base64');
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  const { c, db, events } = await peer.connect(port, file);

  if (cmd === 'fade') {
    const [name, seconds] = [args[0], Number(args[1])];
    const acc = find(db, name);
    const on = char(acc, '49', '25');
    const drift = char(acc, '49', DRIFT), started = char(acc, '49', STARTED), length = char(acc, '49', LENGTH);
    await step('figures', async () => {
      const r = await c.getCharacteristics([id(acc, drift), id(acc, started), id(acc, length), id(acc, on)]);
      const [d, s, l, o] = r.characteristics.map((x) => x.value);
      check(l === seconds, `length ${l}, want ${seconds}`);
      check(s === 0 && o === false, `started ${s}, on ${o} before the switch`);
      check(typeof d === 'number' && d >= 0 && d <= 100, `drift ${d}`);
    });
    await step('subscribe', () => c.subscribeCharacteristics([id(acc, started)]));
    await step('switch on', async () => {
      const r = await c.setCharacteristics({ [id(acc, on)]: true });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
      await waitFor(() => events.some((e) => `${e.aid}.${e.iid}` === id(acc, started) && e.value > 0), 'started event');
      const now = Date.now() / 1000;
      const r2 = await c.getCharacteristics([id(acc, started), id(acc, on)]);
      const [s, o] = r2.characteristics.map((x) => x.value);
      check(Math.abs(s - now) < 120 && o === true, `started ${s} (now ${now}), on ${o}`);
    });
    await step('drift written', async () => {
      const r = await c.setCharacteristics({ [id(acc, drift)]: 40 });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
      const r2 = await c.getCharacteristics([id(acc, drift)]);
      check(r2.characteristics[0].value === 40, `drift ${r2.characteristics[0].value}`);
    });
    await step('switch off', async () => {
      await c.setCharacteristics({ [id(acc, on)]: false });
      await waitFor(() => events.some((e) => `${e.aid}.${e.iid}` === id(acc, started) && e.value === 0), 'started 0');
    });
  } else if (cmd === 'dial') {
    const [name, control] = args;
    const acc = find(db, name);
    const buttons = acc.services.filter((s) => short(s.type) === '89');
    check(buttons.length === 2, `buttons ${buttons.length}`);
    const ev = {};
    for (const s of buttons) {
      const label = s.characteristics.find((x) => short(x.type) === '23').value;
      ev[label] = id(acc, s.characteristics.find((x) => short(x.type) === '73'));
    }
    check(ev['Turn Right'] && ev['Turn Left'], `buttons ${JSON.stringify(Object.keys(ev))}`);
    await step('subscribe', () => c.subscribeCharacteristics(Object.values(ev)));
    for (const [dir, button] of [['cw', 'Turn Right'], ['ccw', 'Turn Left']]) {
      await step(`turn ${dir}`, async () => {
        const seen = () => events.some((e) => `${e.aid}.${e.iid}` === ev[button] && e.value === 0);
        // The follower may still be opening the stream: turn again until the
        // press arrives, each turn past the 300 ms gap.
        for (let i = 0; i < 30 && !seen(); i++) {
          fs.appendFileSync(control, `turn rr1 ${dir} 10\n`);
          const t0 = Date.now();
          while (!seen() && Date.now() - t0 < 500) await new Promise((r) => setTimeout(r, 20));
        }
        check(seen(), `no ${button} press`);
        await new Promise((r) => setTimeout(r, 400));
      });
    }
  } else if (cmd === 'bulb') {
    const [name, lampId, bridge] = args;
    const acc = find(db, name);
    const ids = peer.ids(acc, '43');
    const types = Object.keys(ids).sort().join(',');
    check(types === '143,144,23,24B,25,8,CE', `characteristics ${types}`);
    await step('read', async () => {
      const r = await c.getCharacteristics([ids['25'], ids['8'], ids['CE']]);
      const [on, bri, ct] = r.characteristics.map((x) => x.value);
      const l = await lamp(bridge, lampId);
      check(on === l.on.on && bri === Math.round(l.dimming.brightness) && ct === l.color_temperature.mirek,
        `HomeKit ${on} ${bri} ${ct}, lamp ${JSON.stringify(l)}`);
    });
    await step('write', async () => {
      await c.setCharacteristics({ [ids['25']]: true, [ids['8']]: 30, [ids['CE']]: 250 });
      await until(async () => {
        const l = await lamp(bridge, lampId);
        return l.on.on === true && l.dimming.brightness === 30 && l.color_temperature.mirek === 250;
      }, 'lamp at 30 % and 250 mired');
      await c.setCharacteristics({ [ids['25']]: false });
      await until(async () => (await lamp(bridge, lampId)).on.on === false, 'lamp off');
    });
    await step('adaptive lighting', async () => {
      const sup = await c.getCharacteristics([ids['144']]);
      check(typeof sup.characteristics[0].value === 'string' && sup.characteristics[0].value.length > 0, 'supported transitions');
      const bri = Number(ids['8'].split('.')[1]), ct = Number(ids['CE'].split('.')[1]);
      const r = await c.setCharacteristics({ [ids['143']]: schedule(bri, ct) });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
      const n = await c.getCharacteristics([ids['24B']]);
      check(n.characteristics[0].value === 1, `active transitions ${n.characteristics[0].value}`);
    });
  } else {
    check(false, `unknown command ${cmd}`);
  }
  await c.close().catch(() => {});
}

run(main);
