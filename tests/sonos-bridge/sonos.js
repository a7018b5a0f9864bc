// Drives the Sonos rooms on the program's HomeKit bridge as a controller
// would, with the pinned hap-controller package, against the fake household;
// one step per run, the pairing kept in a file between runs:
//   node sonos.js pair PORT FILE CODE          pairs and saves the pairing
//   node sonos.js drive PORT FILE FAKE AIDS    play, pause, volume, mute; a room
//                                              joining another's group
//   node sonos.js rooms PORT FILE FAKE AIDS    the new room beside the first two
// FAKE is one player's base URL; AIDS a file where drive keeps the rooms'
// accessory IDs for rooms to compare. Prints "step <name> <milliseconds>" per
// step and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const fs = require('fs');
const { check, fake, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// A room's two services: the play switch's On and Status Fault, the volume
// light's On and Brightness, by address.
function room(db, name) {
  const acc = peer.find(db, name);
  const play = peer.ids(acc, '49');
  const volume = peer.ids(acc, '43');
  check(Object.keys(play).sort().join(',') === '23,25,77', `${name}'s switch ${Object.keys(play)}`);
  check(Object.keys(volume).sort().join(',') === '23,25,8', `${name}'s volume ${Object.keys(volume)}`);
  return { aid: acc.aid, play: play['25'], fault: play['77'], on: volume['25'], level: volume['8'] };
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  const [base, aidsFile] = args;
  const { c, db, events } = await peer.connect(port, file);
  const state = async () => (await fake(base, 'GET', '/fake/state')).rooms;
  const read = async (r) => (await c.getCharacteristics([r.play, r.fault, r.on, r.level])).characteristics
    .map((x) => x.value);
  const write = async (address, value) => {
    const r = await c.setCharacteristics({ [address]: value });
    check(!r.characteristics.some((x) => x.status), `write ${address}: ${JSON.stringify(r)}`);
  };
  const evented = (address, value) => events.some((e) => `${e.aid}.${e.iid}` === address && e.value === value);
  const shows = async (r, want) => {
    let last;
    await until(async () => {
      last = await read(r);
      return JSON.stringify(last) === JSON.stringify(want);
    }, () => `${JSON.stringify(want)} in Home (last ${JSON.stringify(last)})`);
  };

  if (cmd === 'rooms') {
    const rooms = Object.fromEntries(['Kitchen', 'Lounge', 'Den'].map((n) => [n, room(db, n)]));
    const before = JSON.parse(fs.readFileSync(aidsFile, 'utf8'));
    check(rooms.Kitchen.aid === before.Kitchen && rooms.Lounge.aid === before.Lounge,
      `accessory IDs ${JSON.stringify(rooms)} after ${JSON.stringify(before)}`);
    check(new Set(Object.values(rooms).map((r) => r.aid)).size === 3, 'the Den has an accessory ID of its own');
    // The fake's third player starts at volume 50; playing follows its group.
    await step('the new room', () => shows(rooms.Den, [false, 0, true, 50]));
    await c.close().catch(() => {});
    return;
  }
  check(cmd === 'drive', `unknown command ${cmd}`);
  const kitchen = room(db, 'Kitchen');
  const lounge = room(db, 'Lounge');
  fs.writeFileSync(aidsFile, JSON.stringify({ Kitchen: kitchen.aid, Lounge: lounge.aid }));

  await step('first poll', async () => {
    await shows(kitchen, [false, 0, true, 20]);
    await shows(lounge, [false, 0, true, 35]);
  });
  await step('subscribe', () => c.subscribeCharacteristics([kitchen.play, lounge.play, lounge.level]));
  await step('play', async () => {
    await write(lounge.play, true);
    await until(async () => (await state()).Lounge.state === 'PLAYING', 'the Lounge playing at the fake');
  });
  await step('volume', async () => {
    await write(lounge.level, 30);
    await until(async () => (await state()).Lounge.volume === 30, 'the Lounge at volume 30 at the fake');
  });
  await step('mute', async () => {
    await write(kitchen.on, false);
    await until(async () => (await state()).Kitchen.mute === true, 'the Kitchen muted at the fake');
  });
  await step('pause', async () => {
    await write(lounge.play, false);
    await until(async () => (await state()).Lounge.state === 'PAUSED_PLAYBACK', 'the Lounge paused at the fake');
  });
  await step('grouped at the players', async () => {
    events.length = 0;  // only what follows counts
    await fake(base, 'POST', '/fake/play?room=Kitchen&radio=1');
    await fake(base, 'POST', '/fake/join?room=Lounge&to=Kitchen');
    // The next poll reads the new topology: the Lounge shows its
    // coordinator's playing, while its own player stays paused.
    await until(async () => evented(lounge.play, true) && evented(kitchen.play, true),
      () => `events of both rooms playing (got ${JSON.stringify(events)})`);
  });
  await step('pause the group', async () => {
    await write(lounge.play, false);
    await until(async () => (await state()).Kitchen.state === 'STOPPED', 'the Kitchen stopped at the fake');
  });
  await step('grouped volume', async () => {
    await write(lounge.level, 40);
    await until(async () => (await state()).Lounge.volume === 40, 'the Lounge at volume 40 at the fake');
    check((await state()).Kitchen.volume === 20, 'the Kitchen\'s volume changed');
  });
  await step('play the group', async () => {
    await write(lounge.play, true);
    await until(async () => (await state()).Kitchen.state === 'PLAYING', 'the Kitchen playing at the fake');
    check((await state()).Lounge.state === 'PAUSED_PLAYBACK', 'the Lounge\'s own player was told to play');
  });
  await c.close().catch(() => {});
}

run(main);
