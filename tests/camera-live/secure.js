// Plays Home against a secure-video camera: node secure.js <port> <setup code>.
// Pairs, finds the multi-tier streaming service, sets up a live view with
// suite 0, is refused a start and a WebRTC offer while Home has the camera
// off, starts the view (answered with receiver reports while it runs) and has
// Debian's ffmpeg decode its H.265 from an SDP with a=crypto, starts it again
// (nothing changes), and stops it twice (the second finds no view). Prints
// "step <name> <ms>", "decoded <frames>" and "done".
'use strict';

const crypto = require('crypto');
const { check, step, run } = require('./steps');
const { pair, tlv, untlv, u8, le32, shortType, setupView, freePort, receiverReports, receiver } = require('./home');

const [port, code] = [Number(process.argv[2]), process.argv[3]];

// A streaming-control write: start (2) asks for video tier 1 and audio tier 1.
function control(id, command) {
  const items = [[1, id], [2, u8(command)]];
  if (command === 2) items.push([3, le32(1)], [4, le32(0)], [5, le32(1)], [6, le32(0)]);
  return tlv(items).toString('base64');
}

// Writes with a write response and gives the answer's bytes.
async function answered(c, iid, value) {
  const r = await c.setCharacteristics({ [iid]: { value, r: true } });
  const o = r.characteristics && r.characteristics[0];
  check(o && (o.status === undefined || o.status === 0) && o.value, `write of ${iid}: ${JSON.stringify(r)}`);
  return Buffer.from(o.value, 'base64');
}

// The status byte of a session status for the view id.
function sessionStatus(b, id) {
  const t = untlv(b);
  check(t[1] && Buffer.compare(t[1], id) === 0, `another session in ${b.toString('hex')}`);
  return t[2][0];
}

async function main() {
  const { a, c } = await pair(port, code);

  const ids = await step('read the camera services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const types = acc.services.map((s) => shortType(s.type));
    check(!types.includes('110'), 'a secure camera has no stream management service');
    const svc = (t) => {
      const s = acc.services.find((x) => shortType(x.type) === t);
      check(s, `no service ${t} in ${types}`);
      return s;
    };
    const find = (s, t) => {
      const ch = s.characteristics.find((x) => shortType(x.type) === t);
      check(ch, `no ${t} in service ${shortType(s.type)}`);
      return `${acc.aid}.${ch.iid}`;
    };
    const tiers = svc('8031'), global = svc('8032'), rtc = svc('8033');
    check(tiers.primary, 'the multi-tier service is not primary');
    check((tiers.linked || []).includes(rtc.iid), 'the WebRTC service is not linked');
    return { control: find(tiers, '8045'), setup: find(tiers, '118'), active: find(tiers, '75'),
      camOn: find(global, '21B'), offer: find(rtc, '8053') };
  });

  const id = crypto.randomBytes(16);
  const key = crypto.randomBytes(16), salt = crypto.randomBytes(14);
  const vport = await freePort(), aport = await freePort();
  const reply = await step('setup endpoints', () => setupView(c, ids.setup, id, vport, aport, 0, key, salt));

  await step('refused while the camera is off', async () => {
    await c.setCharacteristics({ [ids.camOn]: 0 });
    const r = await c.getCharacteristics([ids.active]);
    check(r.characteristics[0].value === false || r.characteristics[0].value === 0, 'status active with the camera off');
    check(sessionStatus(await answered(c, ids.control, control(id, 2)), id) === 4, 'not refused as off');
    const offer = await answered(c, ids.offer, tlv([[1, tlv([[1, u8(1)]])]]).toString('base64'));
    check(offer.toString('hex') === '040101', `WebRTC offer ${offer.toString('hex')}`);
    await c.setCharacteristics({ [ids.camOn]: 1 });
  });

  const recv = await receiver(vport, [`m=video ${vport} RTP/SAVP 99`, 'a=rtpmap:99 H265/90000'], key, salt);
  await step('start', async () => {
    check(sessionStatus(await answered(c, ids.control, control(id, 2)), id) === 0, 'start refused');
  });
  // Home answers from its audio port while the view runs.
  const stopReports = receiverReports(aport, reply.aport, key, salt);
  const got = await step('ffmpeg decodes the live view', () => recv.decoded());
  console.log(`decoded ${got}`);
  await step('start again', async () => {
    check(sessionStatus(await answered(c, ids.control, control(id, 2)), id) === 0, 'second start refused');
  });
  await step('stop', async () => {
    check(sessionStatus(await answered(c, ids.control, control(id, 1)), id) === 0, 'stop refused');
    check(sessionStatus(await answered(c, ids.control, control(id, 1)), id) === 1, 'a stopped view was found');
  });
  stopReports();
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
