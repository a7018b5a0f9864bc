// A controller that toggles the bridge's eight virtual switches as fast as it
// is answered and kills the bridge (SIGKILL) in the middle of it, with the
// pinned hap-controller package; after the next start, every write the
// controller saw answered must be what the bridge restored.
//   node crash.js writes PORT FILE PID SEED OUT  writes until the kill, keeps in OUT
//       each switch's last answered value and whether a write was still open
//   node crash.js check PORT FILE IN             the switches read what IN says
// Each switch has a connection of its own, so the bridge saves eight writes
// at once. The writes come in waves: each switch gets a value drawn from
// SEED, the eight written together; the kill comes at a point of a wave the
// seed picks, as soon as that answer is in, before any further write is sent.
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { HttpClient } = require('hap-controller');
const { check, step, run } = require('./steps');
const peer = require('./peer');
const { find, char } = peer;

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const deviceId = 'AA:BB:CC:DD:EE:01';
const names = Array.from({ length: 8 }, (_, i) => `Switch ${i + 1}`);

// A small seeded generator (mulberry32): the same seed, the same run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A client over one kept connection, paired with the pairing in file.
function client() {
  return new HttpClient(deviceId, '127.0.0.1', port, JSON.parse(fs.readFileSync(file, 'utf8')),
    { usePersistentConnections: true });
}

// The address of each switch's On, by name.
async function switches(c) {
  const db = await step('accessories', () => c.getAccessories());
  const out = {};
  for (const n of names) {
    const acc = find(db, n);
    out[n] = `${acc.aid}.${char(acc, '49', '25').iid}`;
  }
  return out;
}

async function writes(pid, seed, outFile) {
  const rnd = random(seed);
  const killWave = 1 + Math.floor(rnd() * 30);
  // The answer of that wave that brings the kill: at least half of them in,
  // so most switches have no write open and must read exactly as answered.
  const killAt = names.length / 2 + Math.floor(rnd() * (names.length / 2 + 1));
  const clients = names.map(client);
  const ids = await switches(clients[0]);
  const confirmed = {};
  const open = new Set();
  let killed = false;
  let kill;
  // The state when the kill went out: answers still on their way then
  // count as open (hap-controller never settles a write whose connection
  // went, so none is waited for).
  const atKill = new Promise((resolve) => {
    kill = () => {
      killed = true;
      process.kill(pid, 'SIGKILL');
      resolve({ confirmed: { ...confirmed }, open: [...open] });
    };
  });
  const write = (i, value) => {
    const n = names[i];
    open.add(n);
    return clients[i].setCharacteristics({ [ids[n]]: value }).then((r) => {
      if (killed) return;
      check(!r || !r.characteristics || !r.characteristics.some((x) => x.status), `write ${n}: ${JSON.stringify(r)}`);
      confirmed[n] = value;
      open.delete(n);
    });
  };
  // Every switch has an answered value before the counted waves.
  await step('first wave', () => Promise.all(names.map((_, i) => write(i, false))));
  let wave = 0;
  const waves = async () => {
    for (;;) {
      wave += 1;
      let answered = 0;
      await Promise.all(names.map((_, i) => write(i, rnd() < 0.5).then(() => {
        answered += 1;
        if (!killed && wave === killWave && answered === killAt) kill();
      })));
    }
  };
  const got = await step('waves until the kill', () => Promise.race([waves(), atKill]));
  fs.writeFileSync(outFile, JSON.stringify(got));
  console.log(`killed in wave ${wave} after ${killAt} answers; still open: ${got.open.join(', ') || 'none'}`);
}

async function checkStates(inFile) {
  const want = JSON.parse(fs.readFileSync(inFile, 'utf8'));
  const c = client();
  const ids = await switches(c);
  const r = await step('read', () => c.getCharacteristics(names.map((n) => ids[n])));
  const lost = [];
  names.forEach((n, i) => {
    const got = Boolean(r.characteristics[i].value);
    if (!want.open.includes(n) && got !== want.confirmed[n]) lost.push(`${n} is ${got}, answered ${want.confirmed[n]}`);
  });
  check(lost.length === 0, `answered writes lost: ${lost.join('; ')}`);
  console.log(`checked ${names.length - want.open.length} switches, ${want.open.length} had a write open`);
  await c.close().catch(() => {});
}

async function main() {
  if (cmd === 'writes') {
    await writes(Number(process.argv[5]), Number(process.argv[6]), process.argv[7]);
  } else if (cmd === 'check') {
    await checkStates(process.argv[5]);
  } else {
    check(false, `unknown command ${cmd}`);
  }
}

run(main);
