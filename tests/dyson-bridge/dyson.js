// Drives the Dyson fan of the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake fan
// behind mosquitto; one step per run, the pairing kept in a file between
// runs:
//   node dyson.js pair PORT FILE CODE
//   node dyson.js drive PORT FILE NAME TOPIC SUB_LOG
// TOPIC is the fan's command topic and SUB_LOG the output of a
// mosquitto_sub -v on it. Prints "step <name> <milliseconds>" per step and
// "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// The STATE-SET commands mosquitto_sub saw on topic, their "data" each.
function commands(subLog, topic) {
  const out = [];
  for (const line of fs.readFileSync(subLog, 'utf8').split('\n')) {
    if (!line.startsWith(`${topic} `)) continue;
    const m = JSON.parse(line.slice(topic.length + 1));
    if (m.msg !== 'STATE-SET') continue;
    check(m['mode-reason'] === 'LAPP' && /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(m.time), `a command: ${line}`);
    out.push(m.data);
  }
  return out;
}

async function drive(name, topic, subLog) {
  const { c, db, events } = await peer.connect(port, file);
  const acc = peer.find(db, name);
  const purifier = peer.ids(acc, 'BB');
  const air = peer.ids(acc, '8D');
  const temp = peer.ids(acc, '8A');
  const hum = peer.ids(acc, '82');
  check(Object.keys(purifier).sort().join(',') === '23,29,A8,A9,B0,B6', `purifier ${Object.keys(purifier)}`);
  const read = async (names) => {
    const keys = Object.keys(names);
    const r = await c.getCharacteristics(keys.map((k) => names[k]));
    const out = {};
    keys.forEach((k, i) => {
      out[k] = r.characteristics[i].value;
    });
    return out;
  };
  const write = async (id, value) => {
    const r = await c.setCharacteristics({ [id]: value });
    check(!r.characteristics.some((x) => x.status), `write ${id}: ${JSON.stringify(r)}`);
  };
  const evented = (id, value) => events.some((e) => `${e.aid}.${e.iid}` === id && e.value === value);
  const sent = (data) => commands(subLog, topic).some((d) => JSON.stringify(d) === JSON.stringify(data));

  await step('the fan state', async () => {
    // The fake starts off, manual, not swinging, at speed 4.
    let last;
    await until(async () => {
      last = await read({ active: purifier.B0, current: purifier.A9, target: purifier.A8, swing: purifier.B6,
        speed: purifier['29'] });
      return last.active === 0 && last.current === 0 && last.target === 0 && last.swing === 0 && last.speed === 40;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('the readings', async () => {
    // 2950 tenths of a kelvin is 21.9 °C; PM2.5 13 makes the air fair.
    let last;
    await until(async () => {
      last = await read({ celsius: temp['11'], tempFault: temp['77'], humidity: hum['10'], humFault: hum['77'],
        quality: air['95'], airFault: air['77'], pm25: air.C6, pm10: air.C7, voc: air.C8, no2: air.C4 });
      return last.celsius === 21.9 && last.tempFault === 0 && last.humidity === 45 && last.humFault === 0 &&
        last.quality === 2 && last.airFault === 0 && last.pm25 === 13 && last.pm10 === 20 && last.voc === 5 &&
        last.no2 === 3;
    }, `the fake's readings in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([purifier.B0, purifier.A9, purifier['29'], purifier.B6,
    purifier.A8]));
  await step('switch on', async () => {
    await write(purifier.B0, 1);
    await until(async () => sent({ fpwr: 'ON' }), 'fpwr ON at the subscriber');
    await until(async () => evented(purifier.A9, 2), `an event of purifying (got ${JSON.stringify(events)})`);
  });
  await step('speed', async () => {
    await write(purifier['29'], 60);
    await until(async () => sent({ fnsp: '0006' }), 'fnsp 0006 at the subscriber');
    // Home's write stays the value; the fake's answer sets it again.
    await until(async () => (await read({ speed: purifier['29'] })).speed === 60, 'speed 60 in Home');
  });
  await step('swing', async () => {
    await write(purifier.B6, 1);
    await until(async () => sent({ oson: 'ON' }), 'oson ON at the subscriber');
  });
  await step('auto', async () => {
    await write(purifier.A8, 1);
    await until(async () => sent({ auto: 'ON', fmod: 'AUTO' }), 'auto ON at the subscriber');
  });
  await step('switch off', async () => {
    await write(purifier.B0, 0);
    await until(async () => sent({ fpwr: 'OFF' }), 'fpwr OFF at the subscriber');
    await until(async () => evented(purifier.A9, 0), `an event of inactive (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  return drive(...args);
}

run(main);
