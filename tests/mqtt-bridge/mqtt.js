// Drives the MQTT things of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, while mosquitto_pub and
// mosquitto_sub stand on the broker's other side; one step per run, the
// pairing kept in a file between runs:
//   node mqtt.js pair PORT FILE CODE
//   node mqtt.js drive PORT FILE BROKER_PORT USER PASSWORD SUB_LOG
// SUB_LOG is the output of a mosquitto_sub -v on lamp/set. Prints "step
// <name> <milliseconds>" per step and "done"; a failed check prints "FAIL
// <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { execFileSync } = require('child_process');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [brokerPort, user, password, subLog] = args;
  const publish = (topic, payload) =>
    execFileSync('mosquitto_pub', ['-h', '127.0.0.1', '-p', brokerPort, '-u', user, '-P', password, '-t', topic, '-m', payload]);

  const { c, db, events } = await peer.connect(port, file);
  const lamp = peer.find(db, 'Lamp');
  const on = peer.id(lamp, peer.char(lamp, '49', '25'));
  const door = peer.find(db, 'Door');
  const contact = peer.id(door, peer.char(door, '80', '6A'));
  const fault = peer.id(door, peer.char(door, '80', '77'));
  const read = async (id) => {
    const [aid, iid] = id.split('.').map(Number);
    const r = await c.getCharacteristics([id]);
    const x = r.characteristics.find((y) => y.aid === aid && y.iid === iid);
    return x.value;
  };

  await step('subscribe', () => c.subscribeCharacteristics([on, contact, fault]));
  await step('switch on from Home', async () => {
    const r = await c.setCharacteristics({ [on]: true });
    check(!r.characteristics.some((x) => x.status), `write: ${JSON.stringify(r)}`);
    await until(async () => fs.readFileSync(subLog, 'utf8').split('\n').includes('lamp/set ON'),
      'lamp/set ON at the subscriber');
  });
  await step('switched off on the broker', async () => {
    publish('lamp/state', 'OFF');
    await until(async () => (await read(on)) === false, 'On false in Home');
    await until(async () => events.some((e) => `${e.aid}.${e.iid}` === on && e.value === false), 'an event of On');
  });
  await step('door opened on the broker', async () => {
    // Before any reading the sensor shows a fault.
    check((await read(fault)) === 1, 'a fault before the first reading');
    publish('door', 'true');
    await until(async () => (await read(contact)) === 1 && (await read(fault)) === 0, 'open and no fault in Home');
  });
  console.log('done');
}

run(main);
