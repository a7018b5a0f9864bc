// Drives a Shelly relay of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake Shelly;
// one step per run, the pairing kept in a file between runs:
//   node shelly.js pair PORT FILE CODE               pairs and saves the pairing
//   node shelly.js drive PORT FILE [NAME TYPE FAKE]...  on from Home, off at the relay
// TYPE is the relay's service (49 Switch, 47 Outlet); FAKE the fake's base
// URL. Prints "step <name> <milliseconds>" per step and "done"; a failed
// check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One GET of the fake's own pages (no password).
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
  const relays = [];
  for (let i = 0; i + 2 < args.length; i += 3) {
    const [name, type, base] = args.slice(i, i + 3);
    relays.push({ name, base, ...(await peer.service(port, file, name, type, type === '47' ? '23,25,26' : '23,25')) });
  }
  const on = async (r) => (await r.c.getCharacteristics([r.ids['25']])).characteristics[0].value;

  for (const r of relays) {
    await step(`first poll of ${r.name}`, async () => {
      await until(async () => (await on(r)) === false, `${r.name} off in Home`);
    });
    await step(`subscribe to ${r.name}`, () => r.c.subscribeCharacteristics([r.ids['25']]));
    await step(`switch ${r.name} on`, async () => {
      const w = await r.c.setCharacteristics({ [r.ids['25']]: true });
      check(!w.characteristics.some((x) => x.status), `write: ${JSON.stringify(w)}`);
      await until(async () => (await fake(r.base, '/fake/state')).on === true, `${r.name} on at the fake`);
    });
  }
  // Switched off at both relays at once: the next polls, each at most 15 s
  // away, see it.
  await step('changed at the relays', async () => {
    for (const r of relays) await fake(r.base, '/fake/set?on=false');
    for (const r of relays) {
      await until(async () => r.evented('25', false), `an event of ${r.name} off (got ${JSON.stringify(r.events)})`);
    }
  });
  for (const r of relays) await r.c.close().catch(() => {});
}

run(main);
