// Drives the Kasa accessories of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, and talks to the
// fake Kasa devices in their own local protocol, as the maker's app would;
// one step per run, the pairing kept in a file between runs:
//   node kasa.js pair PORT FILE CODE               pairs and saves the pairing
//   node kasa.js plug PORT FILE NAME IP            Home switches the plug; a press at the plug reaches Home
//   node kasa.js socket PORT FILE NAME IP INDEX    Home switches one socket of a strip alone
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const net = require('net');
const { check, step, waitFor, until, run } = require('./steps');
const peer = require('./peer');
const { find, char, id } = peer;

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// The devices' XOR autokey, from 171, the same both ways.
function scramble(text) {
  const out = Buffer.alloc(Buffer.byteLength(text));
  let key = 171;
  Buffer.from(text).forEach((b, i) => {
    key ^= b;
    out[i] = key;
  });
  return out;
}
function unscramble(buf) {
  const out = Buffer.alloc(buf.length);
  let key = 171;
  buf.forEach((b, i) => {
    out[i] = key ^ b;
    key = b;
  });
  return out.toString();
}

// One request to a device on TCP 9999, its reply decoded.
function kasa(ip, request) {
  return new Promise((resolve, reject) => {
    const body = scramble(JSON.stringify(request));
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    const s = net.connect(9999, ip, () => s.write(Buffer.concat([head, body])));
    let got = Buffer.alloc(0);
    s.setTimeout(10000, () => s.destroy(new Error('no reply')));
    s.on('data', (d) => {
      got = Buffer.concat([got, d]);
      if (got.length >= 4 && got.length >= 4 + got.readUInt32BE(0)) {
        s.end();
        resolve(JSON.parse(unscramble(got.subarray(4, 4 + got.readUInt32BE(0)))));
      }
    });
    s.on('error', reject);
  });
}
async function sysinfo(ip) {
  return (await kasa(ip, { system: { get_sysinfo: {} } })).system.get_sysinfo;
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  const { c, db, events } = await peer.connect(port, file);

  if (cmd === 'plug') {
    const [name, ip] = args;
    const acc = find(db, name);
    const on = char(acc, '47', '25');
    const inUse = char(acc, '47', '26');
    await step('switch on from Home', async () => {
      const r = await c.setCharacteristics({ [id(acc, on)]: true });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
      await until(async () => (await sysinfo(ip)).relay_state === 1, 'relay on at the plug');
    });
    await step('read back', async () => {
      await until(async () => {
        const r = await c.getCharacteristics([id(acc, on), id(acc, inUse)]);
        return r.characteristics.every((x) => x.value === true || x.value === 1);
      }, 'On and In Use after the next poll');
    });
    await step('subscribe', () => c.subscribeCharacteristics([id(acc, on)]));
    await step('press at the plug', async () => {
      // As the maker's app or the plug's own button would: straight to the
      // device, not through Home.
      const r = await kasa(ip, { system: { set_relay_state: { state: 0 } } });
      check(r.system.set_relay_state.err_code === 0, `relay ${JSON.stringify(r)}`);
      await waitFor(
        () => events.some((e) => `${e.aid}.${e.iid}` === id(acc, on) && (e.value === false || e.value === 0)),
        'On event after the change at the plug',
      );
    });
  } else if (cmd === 'socket') {
    const [name, ip, index] = [args[0], args[1], Number(args[2])];
    const acc = find(db, name);
    const on = char(acc, '47', '25');
    const before = (await sysinfo(ip)).children.map((x) => x.state);
    await step('switch one socket', async () => {
      const r = await c.setCharacteristics({ [id(acc, on)]: true });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
      await until(async () => (await sysinfo(ip)).children[index].state === 1, `socket ${index} on`);
      const after = (await sysinfo(ip)).children.map((x) => x.state);
      after.forEach((s, i) => check(i === index || s === before[i], `socket ${i} changed: ${before} → ${after}`));
    });
  } else {
    check(false, `unknown step ${cmd}`);
  }
  await c.close().catch(() => {});
}

run(main);
