// Plays Home against a bridge that carries a Ring account's accessories,
// with the hap-controller package:
//   node ring_home.js <port> <setup code> <ids as JSON>
// where ids holds "aids" (the accessory IDs, in order) and "switch", "ding"
// and "snooze" ("aid.iid"). It pairs, checks the accessories, switches the
// hub's switch on, plays the chime's ding and waits for that switch to turn
// itself off again, then snoozes the chime. Prints "step <name>
// <milliseconds>" per step and "done" at the end; a failed check prints
// "FAIL <step>: <why>" and exits with 1.
'use strict';

const { HttpClient } = require('hap-controller');
const { check, step, waitFor, run } = require('./steps');

const [port, code, ids] = [Number(process.argv[2]), process.argv[3], JSON.parse(process.argv[4])];
const host = '127.0.0.1';

function split(id) {
  const [aid, iid] = id.split('.').map(Number);
  return { aid, iid };
}

async function main() {
  const c = new HttpClient('AA:BB:CC:DD:EE:52', host, port);
  await step('pair setup', () => c.pairSetup(code));

  await step('the account on the bridge', async () => {
    const db = await c.getAccessories();
    const aids = db.accessories.map((a) => a.aid).join(',');
    check(aids === [1, ...ids.aids].join(','), `accessories ${aids}`);
    const chime = db.accessories.find((a) => a.aid === split(ids.ding).aid);
    const names = chime.services
      .filter((s) => s.characteristics.some((ch) => /^0*23-/.test(ch.type) && s.iid !== 1))
      .map((s) => s.characteristics.find((ch) => /^0*23-/.test(ch.type)).value);
    check(names.join('|') === 'Hall Snooze|Hall Play Ding|Hall Play Motion', `chime services ${names.join('|')}`);
  });

  await step('switch the hub switch on', async () => {
    await c.setCharacteristics({ [ids.switch]: true });
    const r = await c.getCharacteristics([ids.switch]);
    check(r.characteristics[0].value === true, `read back ${JSON.stringify(r.characteristics)}`);
  });

  const events = [];
  c.on('event', (ev) => events.push(...ev.characteristics));
  await step('subscribe to the ding switch', () => c.subscribeCharacteristics([ids.ding]));

  await step('play the ding; the switch turns itself off', async () => {
    await c.setCharacteristics({ [ids.ding]: true });
    const d = split(ids.ding);
    await waitFor(() => events.some((e) => e.aid === d.aid && e.iid === d.iid && e.value === false), 'ding off event');
  });

  await step('snooze the chime', async () => {
    await c.setCharacteristics({ [ids.snooze]: true });
    const r = await c.getCharacteristics([ids.snooze]);
    check(r.characteristics[0].value === true, `read back ${JSON.stringify(r.characteristics)}`);
  });
}

run(main);
