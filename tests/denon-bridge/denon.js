// Drives the Denon receiver on the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake receiver;
// one step per run, the pairing kept in a file between runs:
//   node denon.js pair PORT FILE CODE          pairs and saves the pairing
//   node denon.js drive PORT FILE NAME FAKE    input, volume, mute, keys, power both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { check, fake, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const status = () => fake(base, 'GET', '/fake/state');
  const press = (command) => fake(base, 'POST', `/fake/press?${command}`);
  // A receiver's Television has no Status Fault.
  const tv = await peer.television(port, file, name, '119,11A,B0,E9,EA', 'B0,E1,E3,E7,E8');
  const { c, events, evented, speaker, setSpeaker, heardSpeaker: heard } = tv;
  const read = async () => {
    const r = await tv.read({ active: 'B0', input: 'E7' });
    const s = (await c.getCharacteristics([speaker['119'], speaker['11A']])).characteristics;
    return { ...r, volume: s[0].value, mute: s[1].value };
  };

  await step('first state', async () => {
    let last;
    await until(async () => {
      last = await read();
      // Step 49 of 98 is 50 %.
      return JSON.stringify(last) === '{"active":1,"input":1,"volume":50,"mute":false}';
    }, () => `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([tv.ids.B0, tv.ids.E7, speaker['119'], speaker['11A']]));
  await step('switch input', async () => {
    await tv.write('E7', 3);  // the third of the default inputs, Blu-ray
    await until(async () => (await status()).input === 'BD', 'BD at the fake');
  });
  await step('volume', async () => {
    await setSpeaker('119', 30);  // 30 × 98 / 100 = 29.4
    await until(async () => (await status()).volume === 29, 'volume 29 at the fake');
  });
  await step('volume button', async () => {
    await setSpeaker('EA', 0);
    await until(async () => (await status()).volume === 30, 'volume 30 at the fake');
  });
  await step('mute', async () => {
    await setSpeaker('11A', true);
    await until(async () => (await status()).mute === true, 'muted at the fake');
  });
  await step('remote key', () => tv.write('E1', 4));
  await step('switch off', async () => {
    await tv.write('B0', 0);
    await until(async () => (await status()).power === false, 'standby at the fake');
  });
  await step('changed at the receiver', async () => {
    events.length = 0;  // only what follows counts
    for (const command of ['PWON', 'SIGAME', 'MV605', 'MUOFF']) await press(command);
    // GAME is the fourth input; step 60 (the half step dropped) is 61 %.
    await until(async () => tv.evented('B0', 1) && evented('E7', 4) && heard('119', 61) && heard('11A', false),
      () => `events of power on, input 4, volume 61 and mute off (got ${JSON.stringify(events)})`);
  });
  await step('control port gone', async () => {
    events.length = 0;
    // The input changes without a line, so only the HTTP status can show it.
    await fake(base, 'POST', '/fake/quiet?input=TUNER');
    await fake(base, 'POST', '/fake/hangup');
    await until(async () => evented('E7', 9),
      () => `an event of input 9, the tuner (got ${JSON.stringify(events)})`);
    await tv.write('B0', 0);
    await until(async () => (await status()).power === false, 'standby at the fake over HTTP');
  });
  await c.close().catch(() => {});
}

run(main);
