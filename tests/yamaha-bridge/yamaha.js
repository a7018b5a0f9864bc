// Drives the main zone of the Yamaha receiver on the program's HomeKit
// bridge as a controller would, with the pinned hap-controller package,
// against the fake receiver; one step per run, the pairing kept in a file
// between runs:
//   node yamaha.js pair PORT FILE CODE          pairs and saves the pairing
//   node yamaha.js drive PORT FILE NAME FAKE    input, keys, volume, power both ways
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
  const status = () => fake(base, 'GET', '/YamahaExtendedControl/v1/main/getStatus');
  const tv = await peer.television(port, file, name, '119,11A,B0,E9,EA');
  const { c, events, evented, speaker, setSpeaker } = tv;

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await tv.read({ active: 'B0', input: 'E7', fault: '77' });
      const volume = (await c.getCharacteristics([speaker['119']])).characteristics[0].value;
      last.volume = volume;
      // 80 of 161 steps is 49 %.
      return last.active === 1 && last.input === 1 && last.fault === 0 && volume === 49;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([tv.ids.E7, speaker['119']]));
  await step('switch input', async () => {
    await tv.write('E7', 2);
    await until(async () => (await status()).input === 'hdmi2', 'HDMI 2 at the fake');
  });
  await step('remote key', () => tv.write('E1', 4));
  await step('volume', async () => {
    await setSpeaker('119', 30);  // 30 × 161 / 100 = 48.3
    await until(async () => (await status()).volume === 48, 'volume 48 at the fake');
  });
  await step('volume button', async () => {
    await setSpeaker('EA', 0);
    await until(async () => (await status()).volume === 49, 'volume 49 at the fake');
  });
  await step('mute', async () => {
    await setSpeaker('11A', true);
    await until(async () => (await status()).mute === true, 'muted at the fake');
  });
  await step('switch off', async () => {
    await tv.write('B0', 0);
    await until(async () => (await status()).power === 'standby', 'standby at the fake');
  });
  await step('changed at the receiver', async () => {
    events.length = 0;  // only what follows counts
    await fake(base, 'POST', '/fake/main?input=tuner&volume=100');
    // tuner is the third input; 100 of 161 steps is 62 %.
    await until(async () => evented('E7', 3) && events.some((e) => `${e.aid}.${e.iid}` === speaker['119'] && e.value === 62),
      `events of input 3 and volume 62 (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
