// Drives a bridge that serves one shared lightbulb as a HomeKit controller
// would, with the hap-controller package:
//   node lightbulb.js <port> <setup code> <lamp aid> <supported value> <schedule body>
// Prints "step <name> <milliseconds>" per step and "done" at the end; a
// failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { HttpClient } = require('hap-controller');
const { check, step, waitFor, run } = require('./steps');

const [port, code, aid, supported, schedule] = [
  Number(process.argv[2]), process.argv[3], Number(process.argv[4]), process.argv[5], process.argv[6]];
const host = '127.0.0.1';

// The short form of a HomeKit type: "43" for the full UUID of type 43 too.
function short(t) {
  const m = /^0*([0-9A-F]+)-0000-1000-8000-0026BB765291$/i.exec(t);
  return (m ? m[1] : t).toUpperCase();
}

async function main() {
  const c = new HttpClient('AA:BB:CC:DD:EE:01', host, port);
  await step('pair setup', () => c.pairSetup(code));

  const ids = {};
  await step('a lightbulb in the accessory database', async () => {
    const db = await c.getAccessories();
    const lamp = db.accessories.find((a) => a.aid === aid);
    check(lamp, `no accessory ${aid} in ${JSON.stringify(db.accessories.map((a) => a.aid))}`);
    const bulb = lamp.services.find((s) => short(s.type) === '43');
    check(bulb, `no lightbulb service: ${JSON.stringify(lamp.services.map((s) => s.type))}`);
    check(bulb.primary === true, 'the lightbulb is not the primary service');
    for (const ch of bulb.characteristics) ids[short(ch.type)] = `${aid}.${ch.iid}`;
    const types = Object.keys(ids).sort().join(',');
    check(types === '13,143,144,23,24B,25,2F,8,CE', `characteristics ${types}`);
  });

  await step('the light as it was', async () => {
    const r = await c.getCharacteristics([ids['25'], ids['8'], ids['144']]);
    const [on, bri, sup] = r.characteristics;
    check(on.value === false && bri.value === 25, `on ${on.value}, brightness ${bri.value}`);
    check(sup.value === supported, `supported ${sup.value}, want ${supported}`);
  });

  const events = [];
  c.on('event', (ev) => events.push(...ev.characteristics));
  await step('subscribe', () => c.subscribeCharacteristics([ids['8']]));

  await step('one request, one change; then the light\'s own state', async () => {
    await c.setCharacteristics({ [ids['25']]: true, [ids['8']]: 42, [ids['13']]: 120, [ids['2F']]: 50 });
    // The light takes brightness in steps of 5; once the quiet window is over,
    // a poll shows what it did.
    await waitFor(() => events.some((e) => `${e.aid}.${e.iid}` === ids['8'] && e.value === 40), 'brightness event of 40');
  });

  await step('adaptive lighting', async () => {
    await c.setCharacteristics({ [ids['143']]: schedule });
    const r = await c.getCharacteristics([ids['24B']]);
    check(r.characteristics[0].value === 1, `active transitions ${r.characteristics[0].value}`);
  });

  await c.close().catch(() => {});
}

run(main);
