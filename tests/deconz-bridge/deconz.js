// Drives the deCONZ gateway's light and motion sensor on the program's
// HomeKit bridge as a controller would, with the pinned hap-controller
// package, against the fake gateway; one step per run, the pairing kept in a
// file between runs:
//   node deconz.js pair PORT FILE CODE     pairs and saves the pairing
//   node deconz.js drive PORT FILE API     the light both ways, the sensor's
//                                          events
// API is the fake's keyed base URL ("http://ADDR/api/KEY"). Prints "step
// <name> <milliseconds>" per step and "done"; a failed check prints "FAIL
// <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One request to the fake's REST API, as the Phoscon app makes it; its JSON.
function rest(method, url, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? '' : JSON.stringify(body);
    const req = http.request(url, {
      method,
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        if (res.statusCode !== 200) reject(new Error(`${method} ${url}: ${res.statusCode} ${text}`));
        else resolve(JSON.parse(text));
      });
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [api] = args;
  const { c, db, events } = await peer.connect(port, file);
  const lamp = peer.ids(peer.find(db, 'Desk lamp'), '43');
  const hall = peer.ids(peer.find(db, 'Hall motion'), '85');
  const evented = (ids, t, value) => events.some((e) => `${e.aid}.${e.iid}` === ids[t] && e.value === value);
  const light = async () => (await rest('GET', `${api}/lights`))['1'].state;
  const read = async (ids, types) => {
    const r = await c.getCharacteristics(types.map((t) => ids[t]));
    return Object.fromEntries(types.map((t, i) => [t, r.characteristics[i].value]));
  };

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = { ...(await read(lamp, ['25', '8', '77'])), ...(await read(hall, ['22'])) };
      return last['25'] === false && last['8'] === 100 && last['77'] === 0 && last['22'] === false;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([lamp['25'], hall['22']]));
  const write = async (ids, type, value) => {
    const r = await c.setCharacteristics({ [ids[type]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${type}: ${JSON.stringify(r)}`);
  };
  await step('switch on', async () => {
    await write(lamp, '25', true);
    await until(async () => (await light()).on === true, 'switch on at the fake');
  });
  await step('dim', async () => {
    await write(lamp, '8', 50);
    await until(async () => (await light()).bri === 127, 'dimming at the fake');
  });
  // Both changes at once, so that one poll of the bridge brings both.
  await step('changed at the gateway', async () => {
    events.length = 0;  // only what follows counts
    await rest('PUT', `${api}/lights/1/state`, { on: false });
    await rest('PUT', `${api}/sensors/2/state`, { presence: true });
    await until(async () => evented(lamp, '25', false) && evented(hall, '22', true),
      `events of off and motion (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
