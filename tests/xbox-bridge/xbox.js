// Drives the Xbox of the program's HomeKit bridge as a controller would,
// with the pinned hap-controller package, against the fake console; one
// step per run, the pairing kept in a file between runs:
//   node xbox.js pair PORT FILE CODE          pairs and saves the pairing
//   node xbox.js drive PORT FILE NAME FAKE    reads, refused off, on, off at the console
// FAKE is the fake's host:port. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const dgram = require('dgram');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One datagram to the fake console.
function tell(fake, text) {
  const [host, p] = fake.split(':');
  return new Promise((resolve, reject) => {
    const s = dgram.createSocket('udp4');
    s.send(Buffer.from(text), Number(p), host, (err) => {
      s.close();
      if (err) reject(err);
      else resolve();
    });
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, fake] = args;
  const tv = await peer.service(port, file, name, 'D8', '23,B0,E3,E7,E8');
  const active = async () => (await tv.read({ on: 'B0' })).on;

  await step('off at first', async () => {
    const r = await tv.c.getCharacteristics([tv.ids.B0]);
    check(r.characteristics[0].value === 0, `the console reads ${JSON.stringify(r)}`);
  });
  await step('refused off', async () => {
    const r = await tv.c.setCharacteristics({ [tv.ids.B0]: 0 });
    check(r.characteristics.some((x) => x.status === -70404), `switching off answered ${JSON.stringify(r)}`);
  });
  await step('switch on', async () => {
    await tv.write('B0', 1);
    check((await active()) === 1, 'just switched on, the console reads off');
  });
  await step('off at the console', async () => {
    await tell(fake, 'fake off');
    // Reads answer from what was last learned for 5 s, then ask again.
    await until(async () => (await active()) === 0, 'the console read off again');
  });
  await tv.c.close().catch(() => {});
}

run(main);
