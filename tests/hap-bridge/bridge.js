// Drives the program's HomeKit bridges as a controller would, with the
// pinned hap-controller package; one step per run, the pairing kept in a file
// between runs:
//   node bridge.js pair PORT CODE FILE       pairs and saves the pairing
//   node bridge.js ids PORT FILE             prints "aid iid,iid,..." per accessory
//   node bridge.js virtual PORT FILE NAME    turns the switch NAME on and waits for its auto-off event
//   node bridge.js doorwatch PORT FILE DOOR  the door's sensors are there; Left Open is refused before the delay
//   node bridge.js unpair PORT FILE          removes the saved pairing
// Prints "step <name> <milliseconds>" per step and "done"; a failed check
// prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { check, step, waitFor, run } = require('./steps');
const peer = require('./peer');
const { nameOf, find, char } = peer;

const [cmd, port] = [process.argv[2], Number(process.argv[3])];

function client(file) {
  return peer.client(port, file);
}

async function main() {
  if (cmd === 'pair') {
    const [code, file] = [process.argv[4], process.argv[5]];
    const c = peer.client(port);
    await step('pair setup', () => c.pairSetup(code));
    fs.writeFileSync(file, JSON.stringify(c.getLongTermData()));
    const db = await step('accessories', () => c.getAccessories());
    check(db.accessories.length >= 1 && db.accessories[0].aid === 1, `accessories ${JSON.stringify(db)}`);
    await c.close().catch(() => {});
    return;
  }
  const c = client(process.argv[4]);
  if (cmd === 'ids') {
    const db = await step('accessories', () => c.getAccessories());
    for (const a of db.accessories) {
      const iids = [];
      for (const s of a.services) {
        iids.push(s.iid);
        for (const ch of s.characteristics) iids.push(ch.iid);
      }
      console.log(`${a.aid} ${nameOf(a)}: ${iids.join(',')}`);
    }
  } else if (cmd === 'virtual') {
    const db = await step('accessories', () => c.getAccessories());
    const on = char(find(db, process.argv[5]), '49', '25');
    const id = `${find(db, process.argv[5]).aid}.${on.iid}`;
    const events = [];
    c.on('event', (ev) => events.push(...ev.characteristics));
    await step('subscribe', () => c.subscribeCharacteristics([id]));
    await step('turn on', () => c.setCharacteristics({ [id]: true }));
    await step('auto-off event', () =>
      waitFor(() => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === false), 'auto-off event'));
    const r = await c.getCharacteristics([id]);
    check(r.characteristics[0].value === false, `read back ${JSON.stringify(r.characteristics)}`);
    await c.unsubscribeCharacteristics([id]).catch(() => {});
  } else if (cmd === 'doorwatch') {
    const door = process.argv[5];
    const db = await step('accessories', () => c.getAccessories());
    const timer = find(db, `${door} Timer`), left = find(db, `${door} Left Open`), ready = find(db, 'Door Reminder Ready');
    for (const a of [timer, left, ready]) check(char(a, '80', '6A').value === 0, `contact of ${nameOf(a)} is open`);
    const start = `${timer.aid}.${char(timer, '49', '25').iid}`;
    const confirm = `${left.aid}.${char(left, '49', '25').iid}`;
    await step('door opens', async () => {
      const r = await c.setCharacteristics({ [start]: true });
      check(!r.characteristics.some((x) => x.status), `write ${JSON.stringify(r)}`);
    });
    await step('left open before the delay', async () => {
      const r = await c.setCharacteristics({ [confirm]: true });
      check(r.characteristics.length === 1 && r.characteristics[0].status === -70410, `write ${JSON.stringify(r)}`);
    });
    await c.setCharacteristics({ [start]: false });
  } else if (cmd === 'unpair') {
    const id = JSON.parse(fs.readFileSync(process.argv[4], 'utf8')).iOSDevicePairingID;
    await step('remove pairing', () => c.removePairing(id));
  } else {
    check(false, `unknown command ${cmd}`);
  }
  await c.close().catch(() => {});
}

run(main);
