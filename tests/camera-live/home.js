// What the scripts that play Home against a camera share: TLV8, the
// setup-endpoints value, loopback ports, Home's receiver reports, and
// Debian's ffmpeg as the decoder of a live view (an SDP with a=crypto) and as
// a sender of talk-back.
'use strict';

const { HttpClient } = require('hap-controller');
const { spawn } = require('child_process');
const crypto = require('crypto');
const dgram = require('dgram');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { check, step, until } = require('./steps');

const host = '127.0.0.1';

// TLV8 with values of at most 255 bytes, which is all these scripts write.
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
// A HAP type without the base UUID's tail and leading zeros.
const shortType = (t) => t.replace(/-0000-1000-8000-0026BB765291$/i, '').replace(/^0+/, '');

// Pairs with the accessory and gives the pairing client and a verified one.
async function pair(port, code) {
  const a = new HttpClient('AA:BB:CC:DD:EE:01', host, port);
  await step('pair setup', () => a.pairSetup(code));
  return { a, c: new HttpClient('AA:BB:CC:DD:EE:01', host, port, a.getLongTermData()) };
}

function setupValue(id, vport, aport, suite, key, salt) {
  const addr = tlv([[1, u8(0)], [2, Buffer.from(host)], [3, le16(vport)], [4, le16(aport)]]);
  const srtp = tlv([[1, u8(suite)], [2, key], [3, salt]]);
  return tlv([[1, id], [3, addr], [4, srtp], [5, srtp]]).toString('base64');
}

// Writes the setup endpoints and reads the reply: the accessory's address
// and ports, after checking its status and session identifier.
async function setupView(c, iid, id, vport, aport, suite, key, salt) {
  await c.setCharacteristics({ [iid]: setupValue(id, vport, aport, suite, key, salt) });
  const r = await c.getCharacteristics([iid]);
  const t = untlv(Buffer.from(r.characteristics[0].value, 'base64'));
  check(t[2] && t[2][0] === 0, `setup status ${t[2] && t[2][0]}`);
  check(Buffer.compare(t[1], id) === 0, 'another session identifier');
  const addr = untlv(t[3]);
  return { addr: addr[2].toString(), vport: addr[3].readUInt16LE(), aport: addr[4].readUInt16LE() };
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

// ffmpeg receiving the video of a view on vport over SRTP (suite 0) as the
// SDP's media lines describe it, decoding 20 frames, given once ffmpeg's
// socket is bound. decoded() waits (at most 60 s, which only bounds a
// failure) and gives the number of frames, after checking ffmpeg's status
// and that there were at least 10.
async function receiver(vport, media, key, salt) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'camera-live-'));
  const sdp = path.join(dir, 'home.sdp');
  fs.writeFileSync(sdp, [
    'v=0', `o=- 0 0 IN IP4 ${host}`, 's=live view', `c=IN IP4 ${host}`, 't=0 0', ...media,
    `a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:${Buffer.concat([key, salt]).toString('base64')}`, '',
  ].join('\n'));
  const recv = ffmpeg(['-protocol_whitelist', 'file,udp,rtp,srtp,crypto', '-analyzeduration', '3000000',
    '-i', sdp, '-map', '0:v', '-frames:v', '20', '-f', 'framecrc', '-']);
  await step('ffmpeg listens', () => until(() => bound(vport), `socket of ffmpeg on port ${vport}`));
  const decoded = async () => {
    const t = setTimeout(() => recv.p.kill('SIGKILL'), 60000);
    const r = await recv.done;
    clearTimeout(t);
    fs.rmSync(dir, { recursive: true, force: true });
    const frames = r.out.split('\n').filter((l) => /^0,/.test(l)).length;
    check(r.status === 0 && frames >= 10, `ffmpeg status ${r.status}, ${frames} frames; ${r.err}`);
    return frames;
  };
  return { decoded };
}

// The selected stream configuration Home writes: command 1 starts session
// id at 320x240, 15 fps, 300 kbit/s H.264 with 24 kbit/s Opus; any other
// command (0 ends it) carries only the session control.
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

module.exports = {
  host, pair, tlv, untlv, u8, le16, le32, shortType, setupView, selectedValue, freePort, receiverReports, ffmpeg, receiver,
};
