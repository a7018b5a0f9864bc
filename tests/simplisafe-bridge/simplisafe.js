// Drives the SimpliSafe alarm of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake SimpliSafe cloud and event socket; one step per run, the pairing kept
// in a file between runs:
//   node simplisafe.js pair PORT FILE CODE
//   node simplisafe.js drive PORT FILE API ROOTS SOCKET_FIFO
// API is the fake API's base URL (its side door changes the system's
// record), ROOTS its certificates, SOCKET_FIFO the fake socket's commands.
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const https = require('https');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// A change of the system's record, as SimpliSafe would make it.
function patch(api, roots, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = https.request(`${api}/test/system/1001`, {
      method: 'POST',
      // The side door of the test's own fake on loopback; its leaf
      // certificates are no authority node takes as a root, so the one
      // expected is compared instead.
      rejectUnauthorized: false,
      checkServerIdentity: (host, cert) => (fs.readFileSync(roots, 'utf8').includes(cert.raw.toString('base64').slice(0, 64))
        ? undefined : new Error('not the fake cloud')),
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`HTTP ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [api, roots, fifo] = args;
  const socket = fs.openSync(fifo, 'w');
  const push = (data) => fs.writeSync(socket, JSON.stringify({
    send: { type: 'com.simplisafe.event.standard', source: 'messagequeue', data },
  }) + '\n');

  const { c, events, ids, evented } = await peer.service(port, file, 'SimpliSafe', '7E', '23,66,67,77');
  const read = async () => {
    const r = await c.getCharacteristics([ids['66'], ids['67'], ids['77']]);
    const [current, target, fault] = r.characteristics.map((x) => x.value);
    return { current, target, fault };
  };
  const write = async (id, value) => {
    const r = await c.setCharacteristics({ [id]: value }).catch((e) => e);
    const s = (r.characteristics || []).find((x) => x.status);
    return s ? s.status : 0;
  };

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await read();
      return last.current === 3 && last.target === 3 && last.fault === 0;
    }, `disarmed in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['66'], ids['67']]));
  await step('arm away', async () => {
    check(await write(ids['67'], 1) === 0, 'arming was refused');
    await until(async () => (await read()).current === 1, 'armed away in Home after the cloud took it');
  });
  await step('night is no SimpliSafe state', async () => {
    const s = await write(ids['67'], 2);
    check(s === -70410, `night gave ${s}`);
  });
  await step('disarm in arm-only mode', async () => {
    const s = await write(ids['67'], 3);
    check(s === -70404, `disarming gave ${s}`);
  });
  await step('unlock in arm-only mode', async () => {
    const lock = peer.ids(peer.find((await c.getAccessories()), 'Door lock'), '45');
    const s = await write(lock['1E'], 0);
    check(s === -70404, `unlocking gave ${s}`);
  });
  await step('an alarm event from the socket', async () => {
    // The socket may still be joining: the event is sent again until Home
    // shows it.
    await until(async () => {
      push({ eventCid: 1110, sid: 1001 });
      await new Promise((r) => setTimeout(r, 500));
      return evented('66', 4);
    }, `the alarm in Home (events ${JSON.stringify(events)})`);
  });
  await step('base station offline', async () => {
    await patch(api, roots, { isOffline: true });
    push({ eventCid: 1350, sid: 1001 });
    await until(async () => (await read()).fault === 1, 'the alarm faulted');
    const s = await write(ids['67'], 0);
    check(s === -70402, `arming while offline gave ${s}`);
  });
  fs.closeSync(socket);
  await c.close().catch(() => {});
}

run(main);
