// Plays Home against a camera accessory: node live.js <port> <setup code>
// <second home as JSON: {"video":port,"audio":port,"key":b64,"salt":b64,
// "talked":file,"seen":file}>. The test makes the file talked once the
// camera has the talk-back it checks, and seen once the second home's
// sockets brought what it checks; each view ends only then.
// Pairs, finds the camera's stream management service, sets up a live view
// with suite 0 whose video Debian's ffmpeg receives from an SDP with
// a=crypto and decodes, sends talk-back Opus with ffmpeg over SRTP, ends the
// view, runs a second view with suite 1 towards the second home's sockets
// (which the test reads with libsrtp2), and fetches a snapshot. Prints
// "step <name> <ms>", "decoded <frames>" and "done".
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const { check, step, until, run } = require('./steps');
const { host, pair, untlv, shortType, setupView, selectedValue, freePort, receiverReports, ffmpeg, receiver } =
  require('./home');

const [port, code, secondJson] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const second = JSON.parse(secondJson);

async function main() {
  const { a, c } = await pair(port, code);

  const ids = await step('read the camera services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const svc = acc.services.find((s) => shortType(s.type) === '110');
    check(svc, `no stream management service in ${JSON.stringify(acc.services.map((s) => s.type))}`);
    const types = svc.characteristics.map((x) => shortType(x.type));
    check(types.join(',') === '114,115,116,117,118,120', `characteristics ${types}`);
    const find = (t) => `${acc.aid}.${svc.characteristics[types.indexOf(t)].iid}`;
    check(['112', '113'].every((t) => acc.services.some((s) => shortType(s.type) === t)), 'no microphone or speaker');
    return { aid: acc.aid, setup: find('118'), selected: find('117'), status: find('120'), rtp: find('116') };
  });

  // Live view 1: suite 0, received and decoded by ffmpeg.
  const id = crypto.randomBytes(16);
  const key = crypto.randomBytes(16), salt = crypto.randomBytes(14);
  const vport = await freePort(), aport = await freePort();
  const reply = await step('setup endpoints', () => setupView(c, ids.setup, id, vport, aport, 0, key, salt));
  check(reply.addr === host, `accessory address ${reply.addr}`);

  const recv = await receiver(vport, [`m=video ${vport} RTP/SAVP 99`, 'a=rtpmap:99 H264/90000',
    'a=fmtp:99 packetization-mode=1'], key, salt);

  await step('start', async () => {
    await c.setCharacteristics({ [ids.selected]: selectedValue(id, 1) });
    const r = await c.getCharacteristics([ids.status]);
    const t = untlv(Buffer.from(r.characteristics[0].value, 'base64'));
    check(t[1][0] === 1, 'streaming status not in use');
  });

  // Talk-back: Opus from ffmpeg over SRTP to the accessory's audio port, from
  // Home's own audio port, the only peer the accessory's socket hears.
  const talk = ffmpeg(['-re', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000:duration=1',
    '-c:a', 'libopus', '-ac', '1', '-b:a', '24k', '-application', 'lowdelay', '-frame_duration', '20',
    '-payload_type', '110', '-f', 'rtp', '-srtp_out_suite', 'AES_CM_128_HMAC_SHA1_80',
    '-srtp_out_params', Buffer.concat([key, salt]).toString('base64'), `srtp://${host}:${reply.aport}?localrtpport=${aport}&localrtcpport=${await freePort()}&rtcpport=${reply.aport}`]);

  // Once the talk-back is sent, its port is Home's to answer from.
  let stopReports = () => {};
  const talked = talk.done.then((r) => {
    if (r.status === 0) stopReports = receiverReports(aport, reply.aport, key, salt);
    return r;
  });
  const got = await step('ffmpeg decodes the live view', () => recv.decoded());
  console.log(`decoded ${got}`);
  await step('talk-back sent', async () => {
    const r = await talked;
    check(r.status === 0, `talk-back ffmpeg status ${r.status}: ${r.err}`);
    await until(() => fs.existsSync(second.talked), 'talk-back at the camera');
  });
  await step('end', () => c.setCharacteristics({ [ids.selected]: selectedValue(id, 0) }));
  stopReports();

  // Live view 2: suite 1 towards the test's own sockets.
  const id2 = crypto.randomBytes(16);
  await step('suite 1 view', async () => {
    await setupView(c, ids.setup, id2, second.video, second.audio, 1, Buffer.from(second.key, 'base64'),
      Buffer.from(second.salt, 'base64'));
    await c.setCharacteristics({ [ids.selected]: selectedValue(id2, 1) });
    await until(() => fs.existsSync(second.seen), 'video, audio and sender reports at the second home');
    await c.setCharacteristics({ [ids.selected]: selectedValue(id2, 0) });
  });

  await step('snapshot', async () => {
    const img = await c.getImage(640, 480, ids.aid);
    check(img.length > 4 && img[0] === 0xff && img[1] === 0xd8, `not a JPEG: ${img.subarray(0, 4).toString('hex')}`);
  });
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
