// Plays Home against a Reolink camera accessory: node reolink.js <port>
// <setup code> <services>. Pairs, checks the accessory's services (their
// short types in upper case, in order, as the test gives them), sets up and starts a live view
// whose video Debian's ffmpeg receives over SRTP and decodes, answering with
// receiver reports meanwhile, ends it, and fetches a picture. Prints
// "step <name> <ms>", "decoded <frames>" and "done".
'use strict';

const crypto = require('crypto');
const { check, step, run } = require('./steps');
const { pair, shortType, setupView, selectedValue, freePort, receiverReports, receiver } =
  require('./home');

const [port, code, services] = [Number(process.argv[2]), process.argv[3], process.argv[4]];

async function main() {
  const { a, c } = await pair(port, code);

  const ids = await step('read the camera services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const types = acc.services.map((s) => shortType(s.type).toUpperCase());
    check(types.join(',') === services, `services ${types}`);
    const svc = acc.services.find((s) => shortType(s.type) === '110');
    const chars = svc.characteristics.map((x) => shortType(x.type));
    const find = (t) => `${acc.aid}.${svc.characteristics[chars.indexOf(t)].iid}`;
    return { aid: acc.aid, setup: find('118'), selected: find('117') };
  });

  const id = crypto.randomBytes(16);
  const key = crypto.randomBytes(16), salt = crypto.randomBytes(14);
  const vport = await freePort(), aport = await freePort();
  const reply = await step('setup endpoints', () => setupView(c, ids.setup, id, vport, aport, 0, key, salt));
  const recv = await receiver(vport, [`m=video ${vport} RTP/SAVP 99`, 'a=rtpmap:99 H264/90000',
    'a=fmtp:99 packetization-mode=1'], key, salt);
  const stopReports = receiverReports(aport, reply.aport, key, salt);
  await step('start', () => c.setCharacteristics({ [ids.selected]: selectedValue(id, 1) }));
  const got = await step('ffmpeg decodes the live view', () => recv.decoded());
  console.log(`decoded ${got}`);
  await step('end', () => c.setCharacteristics({ [ids.selected]: selectedValue(id, 0) }));
  stopReports();

  await step('snapshot', async () => {
    const img = await c.getImage(640, 480, ids.aid);
    check(img.length > 4 && img[0] === 0xff && img[1] === 0xd8, `not a JPEG: ${img.subarray(0, 4).toString('hex')}`);
  });
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
