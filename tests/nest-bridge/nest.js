// Drives the Nest thermostat of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake Google; one step per run, the pairing kept in a file between runs:
//   node nest.js pair PORT FILE CODE            pairs and saves the pairing
//   node nest.js drive PORT FILE FAKE CA        reads, writes and watches it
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
    const req = https.request(url, { method: 'POST', ca }, (res) => {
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
  const th = await peer.service(port, file, 'Hall', '4A', '10,11,12,23,33,35,36,77,D,F');

  await step('the thermostat in Home', async () => {
    let last;
    await until(async () => {
      last = await th.read({ mode: '33', temp: '11', target: '35', hum: '10', heating: 'F' });
      return last.mode === 1 && last.temp === 19.5 && last.target === 20.5 && last.hum === 41 && last.heating === 1;
    }, `heat mode at 20.5 in a room of 19.5 (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', async () => {
    await th.c.subscribeCharacteristics([th.ids['11'], th.ids['33']]);
  });
  await step('cool to 23.5', async () => {
    await th.write('33', 2);
    await th.write('35', 23.5);
    await until(async () => (await th.read({ mode: '33' })).mode === 2, 'cool mode');
  });
  await step('the room warms', async () => {
    check((await post(`${base}/fake/temperature?c=21.25`, ca)) === 200, 'the fake took the temperature');
    await until(async () => th.evented('11', 21.3), 'an event of 21.3 degrees');
  });
  await th.c.close().catch(() => {});
}

run(main);
