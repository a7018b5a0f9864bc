// Drives the Levoit humidifier of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake VeSync cloud; one step per run, the pairing kept in a file between
// runs:
//   node vesync.js pair PORT FILE CODE            pairs and saves the pairing
//   node vesync.js drive PORT FILE FAKE CA        reads, writes and watches it
// FAKE is the fake's base URL, CA the test CA it is signed by. Prints "step
// <name> <milliseconds>" per step and "done"; a failed check prints "FAIL
// <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const https = require('https');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

function post(url, ca) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method: 'POST', ca, headers: { 'Content-Length': 0 } }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('error', reject);
    req.end();
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [base, caFile] = args;
  const ca = fs.readFileSync(caFile);
  const h = await peer.service(port, file, 'Bedroom', 'BD', '10,23,29,B0,B3,B4,B5,CA');
  const sensor = await peer.service(port, file, 'Bedroom', '82', '10,23,77');

  await step('the humidifier in Home', async () => {
    let last;
    await until(async () => {
      last = await h.read({ active: 'B0', state: 'B3', hum: '10', target: 'CA', water: 'B5' });
      return last.active === 1 && last.state === 2 && last.hum === 41 && last.target === 50 && last.water === 100;
    }, `on, humidifying, 41 % towards 50 % (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await h.c.subscribeCharacteristics([h.ids['10'], h.ids['29'], h.ids.CA]);
    await sensor.c.subscribeCharacteristics([sensor.ids['77']]);
  });
  await step('mist and target', async () => {
    await post(`${base}/fake/humidity?v=47`, ca);
    await h.write('29', 55);
    await h.write('CA', 60);
  });
  await step('the changes come back', async () => {
    await until(async () => h.evented('10', 47), 'an event of 47 % humidity');
    await until(async () => (await h.read({ target: 'CA' })).target === 60, 'the target of 60 %');
  });
  await step('the daily limit', async () => {
    check((await post(`${base}/fake/limit?on=1`, ca)) === 200, 'the fake took the limit');
    const r = await h.c.setCharacteristics({ [h.ids.B0]: 0 });
    check(r.characteristics.some((x) => x.status === -70402), `the refused write answered ${JSON.stringify(r)}`);
    await until(async () => sensor.evented('77', 1), 'a fault event');
  });
  await h.c.close().catch(() => {});
  await sensor.c.close().catch(() => {});
}

run(main);
