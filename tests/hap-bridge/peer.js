// The controller's view of a HomeKit bridge, shared by the scripts that drive
// one with the pinned hap-controller package: pairing, a client from a saved
// pairing, and the accessory, service and characteristic lookups by name and
// short type. Copied beside steps.js into the folder that holds the package.
'use strict';

const fs = require('fs');
const { HttpClient } = require('hap-controller');
const { check, step } = require('./steps');

const host = '127.0.0.1';
const deviceId = 'AA:BB:CC:DD:EE:01';

// "00000049-0000-1000-8000-0026BB765291" and "49" are both the Switch.
function short(type) {
  const t = String(type).toUpperCase();
  const m = /^([0-9A-F]{8})-0000-1000-8000-0026BB765291$/.exec(t);
  return m ? m[1].replace(/^0+/, '') : t.replace(/^0+/, '');
}
// client(port[, file]): a client of the bridge on that port, paired with the
// pairing saved in file, or unpaired without one.
function client(port, file) {
  const pairing = file === undefined ? undefined : JSON.parse(fs.readFileSync(file, 'utf8'));
  return new HttpClient(deviceId, host, port, pairing);
}
// pair(port, file, code): pairs with the bridge on that port with its setup
// code and saves the pairing in file, for client(port, file).
async function pair(port, file, code) {
  const c = client(port);
  await step('pair setup', () => c.pairSetup(code));
  fs.writeFileSync(file, JSON.stringify(c.getLongTermData()));
  await c.close().catch(() => {});
}
// "aid.iid", the characteristic's address in reads, writes and events.
function id(acc, c) {
  return `${acc.aid}.${c.iid}`;
}
// connect(port, file): a client paired with the pairing in file, the
// accessories it reads (step "accessories"), and the characteristics of
// every event it receives from now on.
async function connect(port, file) {
  const c = client(port, file);
  const db = await step('accessories', () => c.getAccessories());
  const events = [];
  c.on('event', (ev) => events.push(...ev.characteristics));
  return { c, db, events };
}
// service(port, file, name, type, types): connect, and of the accessory
// named name, the addresses of its service type's characteristics by short
// type, which must be types (sorted, comma-joined); evented(type, value)
// says whether an event brought that value; read(names), given names of
// short types ({ on: '25' }), reads them into an object of those names;
// write(type, value) writes one, failing the step where it is refused.
async function service(port, file, name, type, types) {
  const { c, db, events } = await connect(port, file);
  const got = ids(find(db, name), type);
  const have = Object.keys(got).sort().join(',');
  check(have === types, `characteristics ${have}`);
  const evented = (t, value) => events.some((e) => `${e.aid}.${e.iid}` === got[t] && e.value === value);
  const read = async (names) => {
    const keys = Object.keys(names);
    const r = await c.getCharacteristics(keys.map((k) => got[names[k]]));
    const out = {};
    keys.forEach((k, i) => {
      out[k] = r.characteristics[i].value;
    });
    return out;
  };
  const write = async (t, value) => {
    const r = await c.setCharacteristics({ [got[t]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${t}: ${JSON.stringify(r)}`);
  };
  return { c, events, ids: got, evented, read, write };
}
// television(port, file, name, speakerTypes, tvTypes): service() of the
// Television of the accessory named name (characteristics tvTypes, by
// default 77,B0,E1,E3,E7,E8), with its
// Television Speaker: speaker, the speaker's addresses by short type, which
// must be speakerTypes; setSpeaker(type, value), a write that must be
// taken; heardSpeaker(type, value), whether an event brought that value.
async function television(port, file, name, speakerTypes, tvTypes = '77,B0,E1,E3,E7,E8') {
  const tv = await service(port, file, name, 'D8', tvTypes);
  const speaker = ids(find(await tv.c.getAccessories(), name), '113');
  const have = Object.keys(speaker).sort().join(',');
  check(have === speakerTypes, `speaker ${have}`);
  const setSpeaker = async (t, value) => {
    const r = await tv.c.setCharacteristics({ [speaker[t]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${t}: ${JSON.stringify(r)}`);
  };
  const heardSpeaker = (t, value) => tv.events.some((e) => `${e.aid}.${e.iid}` === speaker[t] && e.value === value);
  return { ...tv, speaker, setSpeaker, heardSpeaker };
}
function nameOf(acc) {
  for (const s of acc.services) {
    if (short(s.type) !== '3E') continue;
    for (const c of s.characteristics) if (short(c.type) === '23') return c.value;
  }
  return '';
}
function find(db, name) {
  const acc = db.accessories.find((a) => nameOf(a) === name);
  check(acc, `no accessory named ${name}: ${db.accessories.map(nameOf).join(', ')}`);
  return acc;
}
function char(acc, service, type) {
  const s = acc.services.find((x) => short(x.type) === service);
  check(s, `accessory ${acc.aid} has no service ${service}`);
  const c = s.characteristics.find((x) => short(x.type) === type);
  check(c, `service ${service} of ${acc.aid} has no characteristic ${type}`);
  return c;
}
// ids(acc, service): the addresses of the service's characteristics by
// short type.
function ids(acc, service) {
  const s = acc.services.find((x) => short(x.type) === service);
  check(s, `accessory ${acc.aid} has no service ${service}`);
  const out = {};
  for (const c of s.characteristics) out[short(c.type)] = id(acc, c);
  return out;
}

module.exports = { short, client, pair, connect, service, television, id, ids, nameOf, find, char };
