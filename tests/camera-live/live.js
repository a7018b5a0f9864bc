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

const { HttpClient } = require('hap-controller');
const { spawn } = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, step, until, run } = require('./steps');

const [port, code, secondJson] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const second = JSON.parse(secondJson);
const host = '127.0.0.1';

// Whether a UDP socket of this namespace is bound to the port.
function bound(port) {
  const hex = `:${port.toString(16).toUpperCase().padStart(4, '0')}`;
  return ['/proc/net/udp', '/proc/net/udp6'].some((f) => {
    try {
      return fs.readFileSync(f, 'utf8').split('\n').slice(1).some((l) => (l.trim().split(/\s+/)[1] || '').endsWith(hex));
    } catch {
      return false;
    }
  });
}

// TLV8 with values of at most 255 bytes, which is all this script writes.
function tlv(items) {
  return Buffer.concat(items.map(([t, v]) => Buffer.concat([Buffer.from([t, v.length]), v])));
}
function untlv(buf) {
  const out = {};
  for (let i = 0; i + 2 <= buf.length; ) {
    const t = buf[i], n = buf[i + 1];
    if (!(t in out)) out[t] = buf.subarray(i + 2, i + 2 + n);
    i += 2 + n;
  }
  return out;
}
const u8 = (n) => Buffer.from([n]);
const le16 = (n) => Buffer.from([n & 255, n >> 8]);
const le32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };

function setupValue(id, vport, aport, suite, key, salt) {
  const addr = tlv([[1, u8(0)], [2, Buffer.from(host)], [3, le16(vport)], [4, le16(aport)]]);
  const srtp = tlv([[1, u8(suite)], [2, key], [3, salt]]);
  return tlv([[1, id], [3, addr], [4, srtp], [5, srtp]]).toString('base64');
}
function selectedValue(id, command) {
  const control = tlv([[1, id], [2, u8(command)]]);
  if (command !== 1) return tlv([[1, control]]).toString('base64');
  const f = Buffer.alloc(4);
  f.writeFloatLE(0.5);
  const video = tlv([[1, u8(0)], [2, tlv([[1, u8(0)], [2, u8(0)]])],
    [3, tlv([[1, le16(320)], [2, le16(240)], [3, u8(15)]])],
    [4, tlv([[1, u8(99)], [2, le32(1)], [3, le16(300)], [4, f], [5, le16(1378)]])]]);
  const audio = tlv([[1, u8(3)], [2, tlv([[1, u8(1)], [2, u8(0)], [3, u8(1)], [4, u8(20)]])],
    [3, tlv([[1, u8(110)], [2, le32(2)], [3, le16(24)], [4, f]])], [4, u8(0)]]);
  return tlv([[1, control], [2, video], [3, audio]]).toString('base64');
}

function freePort() {
  return new Promise((resolve) => {
    const s = dgram.createSocket('udp4');
    s.bind(0, host, () => {
      const p = s.address().port;
      s.close(() => resolve(p));
    });
  });
}

// Home's receiver reports from its port to the accessory's toPort, once a
// second until stopped, as SRTCP of suite 0 with the view's key and salt:
// an empty receiver report, encrypted (nothing follows its header) and
// authenticated with keys derived as RFC 3711 says. With them the camera
// hears Home answering however long a loaded machine makes the view.
function receiverReports(port, toPort, key, salt) {
  const derive = (label, n) => {
    const iv = Buffer.concat([salt, Buffer.alloc(2)]);
    iv[7] ^= label;
    return crypto.createCipheriv('aes-128-ctr', key, iv).update(Buffer.alloc(n));
  };
  const auth = derive(4, 20);  // the SRTCP authentication key
  const s = dgram.createSocket('udp4');
  let index = 0, timer;
  const send = () => {
    const p = Buffer.alloc(12);
    p.writeUInt32BE(0x80c90001, 0);  // version 2, no reports, RR, one word after the first
    p.writeUInt32BE(0x5eed, 4);
    p.writeUInt32BE((0x80000000 | ++index) >>> 0, 8);  // encrypted, and its index
    s.send(Buffer.concat([p, crypto.createHmac('sha1', auth).update(p).digest().subarray(0, 10)]), toPort, host);
  };
  s.bind(port, host, () => {
    send();
    timer = setInterval(send, 1000);
  });
  return () => {
    clearInterval(timer);
    s.close();
  };
}

function ffmpeg(args) {
  const p = spawn('ffmpeg', ['-hide_banner', '-nostdin', '-loglevel', 'error', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  p.stdout.on('data', (d) => (out += d));
  p.stderr.on('data', (d) => (err += d));
  const done = new Promise((resolve) => p.on('close', (status) => resolve({ status, out, err })));
  return { p, done };
}

async function main() {
  const a = new HttpClient('AA:BB:CC:DD:EE:01', host, port);
  await step('pair setup', () => a.pairSetup(code));
  const c = new HttpClient('AA:BB:CC:DD:EE:01', host, port, a.getLongTermData());

  const ids = await step('read the camera services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const short = (t) => t.replace(/-0000-1000-8000-0026BB765291$/i, '').replace(/^0+/, '');
    const svc = acc.services.find((s) => short(s.type) === '110');
    check(svc, `no stream management service in ${JSON.stringify(acc.services.map((s) => s.type))}`);
    const types = svc.characteristics.map((x) => short(x.type));
    check(types.join(',') === '114,115,116,117,118,120', `characteristics ${types}`);
    const find = (t) => `${acc.aid}.${svc.characteristics[types.indexOf(t)].iid}`;
    check(['112', '113'].every((t) => acc.services.some((s) => short(s.type) === t)), 'no microphone or speaker');
    return { aid: acc.aid, setup: find('118'), selected: find('117'), status: find('120'), rtp: find('116') };
  });

  // Live view 1: suite 0, received and decoded by ffmpeg.
  const id = crypto.randomBytes(16);
  const key = crypto.randomBytes(16), salt = crypto.randomBytes(14);
  const vport = await freePort(), aport = await freePort();
  const reply = await step('setup endpoints', async () => {
    await c.setCharacteristics({ [ids.setup]: setupValue(id, vport, aport, 0, key, salt) });
    const r = await c.getCharacteristics([ids.setup]);
    const t = untlv(Buffer.from(r.characteristics[0].value, 'base64'));
    check(t[2] && t[2][0] === 0, `setup status ${t[2] && t[2][0]}`);
    check(Buffer.compare(t[1], id) === 0, 'another session identifier');
    const addr = untlv(t[3]);
    return { addr: addr[2].toString(), vport: addr[3].readUInt16LE(), aport: addr[4].readUInt16LE() };
  });
  check(reply.addr === host, `accessory address ${reply.addr}`);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'camera-live-'));
  const sdp = path.join(dir, 'home.sdp');
  fs.writeFileSync(sdp, [
    'v=0', `o=- 0 0 IN IP4 ${host}`, 's=live view', `c=IN IP4 ${host}`, 't=0 0',
    `m=video ${vport} RTP/SAVP 99`, 'a=rtpmap:99 H264/90000', 'a=fmtp:99 packetization-mode=1',
    `a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:${Buffer.concat([key, salt]).toString('base64')}`, '',
  ].join('\n'));
  const recv = ffmpeg(['-protocol_whitelist', 'file,udp,rtp,srtp,crypto', '-analyzeduration', '3000000',
    '-i', sdp, '-map', '0:v', '-frames:v', '20', '-f', 'framecrc', '-']);
  await step('ffmpeg listens', () => until(() => bound(vport), `socket of ffmpeg on port ${vport}`));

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
  const got = await step('ffmpeg decodes the live view', async () => {
    const t = setTimeout(() => recv.p.kill('SIGKILL'), 60000);
    const r = await recv.done;
    clearTimeout(t);
    const frames = r.out.split('\n').filter((l) => /^0,/.test(l)).length;
    check(r.status === 0 && frames >= 10, `ffmpeg status ${r.status}, ${frames} frames; ${r.err}`);
    return frames;
  });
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
    await c.setCharacteristics({ [ids.setup]: setupValue(id2, second.video, second.audio, 1,
      Buffer.from(second.key, 'base64'), Buffer.from(second.salt, 'base64')) });
    const r = await c.getCharacteristics([ids.setup]);
    const t = untlv(Buffer.from(r.characteristics[0].value, 'base64'));
    check(t[2][0] === 0, `setup status ${t[2][0]}`);
    await c.setCharacteristics({ [ids.selected]: selectedValue(id2, 1) });
    await until(() => fs.existsSync(second.seen), 'video, audio and sender reports at the second home');
    await c.setCharacteristics({ [ids.selected]: selectedValue(id2, 0) });
  });

  await step('snapshot', async () => {
    const img = await c.getImage(640, 480, ids.aid);
    check(img.length > 4 && img[0] === 0xff && img[1] === 0xd8, `not a JPEG: ${img.subarray(0, 4).toString('hex')}`);
  });
  fs.rmSync(dir, { recursive: true, force: true });
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
