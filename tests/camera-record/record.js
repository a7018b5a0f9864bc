// Plays Home's hub against a camera accessory that records:
//   node record.js <port> <setup code> <recording.mp4> <picture.jpg> <fragments>
// Pairs and pair-verifies with hap-controller on one kept connection, writes
// the data stream setup on it, opens the data stream with the keys derived
// from that connection's pair-verify shared secret (HKDF-SHA-512, then
// ChaCha20-Poly1305 frames), says hello, selects a recording configuration,
// turns recording and its audio on, opens a recording stream and keeps the
// initialisation segment and the first <fragments> fragments (written one
// after the other to recording.mp4), closes the stream, then takes a picture
// over the data stream into picture.jpg (none when it is "-"). Prints "step <name> <ms>",
// "fragments <n>" and "done".
'use strict';

const { HttpClient } = require('hap-controller');
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const { check, step, run } = require('./steps');
const { host, tlv, untlv, u8, le16, le32 } = require('./home');

const [port, code, mp4Path, jpegPath, want] =
  [Number(process.argv[2]), process.argv[3], process.argv[4], process.argv[5], Number(process.argv[6])];

// The selected recording configuration: fragmented MP4 with fragments of
// fragmentMS, H.264 High 4.0 at 1920x1080, AAC-LC mono at 16 kHz.
function selectedRecording(fragmentMS) {
  const rec = tlv([[1, le32(4000)], [2, Buffer.from([1, 0, 0, 0, 0, 0, 0, 0])],
    [3, tlv([[1, u8(0)], [2, tlv([[1, le32(fragmentMS)]])]])]]);
  const video = tlv([[1, u8(0)], [2, tlv([[1, u8(2)], [2, u8(2)], [3, le32(2000)], [4, le32(4000)]])],
    [3, tlv([[1, le16(1920)], [2, le16(1080)], [3, u8(30)]])]]);
  const audio = tlv([[1, u8(0)], [2, tlv([[1, u8(1)], [2, u8(0)], [3, u8(1)], [4, le32(24)]])]]);
  return tlv([[1, rec], [2, video], [3, audio]]).toString('base64');
}

// The data stream's value codec: what this hub sends, and every form the
// accessory writes (it writes no references, but they cost little).
class Int64 { constructor(v) { this.v = BigInt(v); } }
function encode(v) {
  if (v === null || v === undefined) return u8(0x04);
  if (v === true) return u8(0x01);
  if (v === false) return u8(0x02);
  if (v instanceof Int64) { const b = Buffer.alloc(9); b[0] = 0x33; b.writeBigInt64LE(v.v, 1); return b; }
  if (typeof v === 'number') {
    if (v === -1) return u8(0x07);
    if (v >= 0 && v <= 39) return u8(0x08 + v);
    if (v >= -128 && v <= 127) { const b = Buffer.alloc(2); b[0] = 0x30; b.writeInt8(v, 1); return b; }
    if (v >= -32768 && v <= 32767) { const b = Buffer.alloc(3); b[0] = 0x31; b.writeInt16LE(v, 1); return b; }
    const b = Buffer.alloc(5); b[0] = 0x32; b.writeInt32LE(v, 1); return b;
  }
  if (typeof v === 'string') {
    const s = Buffer.from(v);
    if (s.length <= 32) return Buffer.concat([u8(0x40 + s.length), s]);
    return Buffer.concat([u8(0x61), u8(s.length), s]);
  }
  if (Buffer.isBuffer(v)) {
    if (v.length <= 32) return Buffer.concat([u8(0x70 + v.length), v]);
    const b = Buffer.alloc(5); b[0] = 0x93; b.writeUInt32LE(v.length, 1); return Buffer.concat([b, v]);
  }
  if (Array.isArray(v)) {
    if (v.length <= 12) return Buffer.concat([u8(0xD0 + v.length), ...v.map(encode)]);
    return Buffer.concat([u8(0xDF), ...v.map(encode), u8(0x03)]);
  }
  const keys = Object.keys(v).sort();
  const parts = keys.flatMap((k) => [encode(k), encode(v[k])]);
  if (keys.length <= 14) return Buffer.concat([u8(0xE0 + keys.length), ...parts]);
  return Buffer.concat([u8(0xEF), ...parts, u8(0x03)]);
}
const END = Symbol('end');
function decode(buf) {
  let at = 0;
  const refs = [];
  const take = (n) => { check(at + n <= buf.length, 'value cut short'); const b = buf.subarray(at, at + n); at += n; return b; };
  const uint = (n) => { const b = take(n); let x = 0n; for (let i = n - 1; i >= 0; i--) x = (x << 8n) | BigInt(b[i]); return x; };
  const rec = (x) => { refs.push(x); return x; };
  const num = (x) => (x >= BigInt(Number.MIN_SAFE_INTEGER) && x <= BigInt(Number.MAX_SAFE_INTEGER) ? Number(x) : x);
  function any() {
    const t = take(1)[0];
    if (t === 0x01) return true;
    if (t === 0x02) return false;
    if (t === 0x03) return END;
    if (t === 0x04) return null;
    if (t === 0x05) return rec(Buffer.from(take(16)));
    if (t === 0x06) return rec(take(8).readDoubleLE(0));
    if (t === 0x07) return -1;
    if (t >= 0x08 && t <= 0x2F) return t - 0x08;
    if (t >= 0x30 && t <= 0x33) {
      const n = 1 << (t - 0x30);
      const b = take(n);
      const x = n === 1 ? b.readInt8(0) : n === 2 ? b.readInt16LE(0) : n === 4 ? b.readInt32LE(0) : num(b.readBigInt64LE(0));
      return rec(x);
    }
    if (t === 0x35) return rec(take(4).readFloatLE(0));
    if (t === 0x36) return rec(take(8).readDoubleLE(0));
    if (t >= 0x40 && t <= 0x60) return rec(take(t - 0x40).toString());
    if (t >= 0x61 && t <= 0x64) return rec(take(Number(uint(1 << (t - 0x61)))).toString());
    if (t === 0x6F) { const z = buf.indexOf(0, at); check(z >= 0, 'text cut short'); const s = buf.subarray(at, z).toString(); at = z + 1; return rec(s); }
    if (t >= 0x70 && t <= 0x90) return rec(Buffer.from(take(t - 0x70)));
    if (t >= 0x91 && t <= 0x94) return rec(Buffer.from(take(Number(uint(1 << (t - 0x91))))));
    if (t >= 0xA0 && t <= 0xC0) return refs[t - 0xA0];
    if (t >= 0xC1 && t <= 0xC4) return refs[Number(uint(t - 0xC0))];
    if (t >= 0xD0 && t <= 0xDF) {
      const out = [];
      for (let i = 0; t === 0xDF || i < t - 0xD0; i++) { const x = any(); if (x === END) break; out.push(x); }
      return out;
    }
    if (t >= 0xE0 && t <= 0xEF) {
      const out = {};
      for (let i = 0; t === 0xEF || i < t - 0xE0; i++) { const k = any(); if (k === END) break; out[k] = any(); }
      return out;
    }
    throw new Error(`unknown tag 0x${t.toString(16)}`);
  }
  const v = any();
  check(at === buf.length, `${buf.length - at} bytes left over`);
  return v;
}

// One data stream over TCP: frames of type 1 with a 3-byte length, sealed
// with ChaCha20-Poly1305 under a nonce of four zero bytes and the 64-bit
// little-endian frame counter, the frame header as additional data.
class DataStream {
  constructor(sock, sendKey, recvKey) {
    Object.assign(this, { sock, sendKey, recvKey, sent: 0n, read: 0n, buf: Buffer.alloc(0), waiting: [], queue: [] });
    sock.on('data', (d) => { this.buf = Buffer.concat([this.buf, d]); this.pump(); });
    sock.on('close', () => { this.closed = true; this.pump(); });
  }
  nonce(n) { const b = Buffer.alloc(12); b.writeBigUInt64LE(n, 4); return b; }
  send(header, body) {
    const h = encode(header);
    const payload = Buffer.concat([u8(h.length), h, encode(body || {})]);
    const head = Buffer.from([1, payload.length >> 16, (payload.length >> 8) & 255, payload.length & 255]);
    const c = crypto.createCipheriv('chacha20-poly1305', this.sendKey, this.nonce(this.sent++), { authTagLength: 16 });
    c.setAAD(head);
    this.sock.write(Buffer.concat([head, c.update(payload), c.final(), c.getAuthTag()]));
  }
  pump() {
    for (;;) {
      if (this.buf.length < 4) break;
      const n = (this.buf[1] << 16) | (this.buf[2] << 8) | this.buf[3];
      if (this.buf.length < 4 + n + 16) break;
      const head = this.buf.subarray(0, 4);
      const d = crypto.createDecipheriv('chacha20-poly1305', this.recvKey, this.nonce(this.read++), { authTagLength: 16 });
      d.setAAD(head);
      d.setAuthTag(this.buf.subarray(4 + n, 4 + n + 16));
      const p = Buffer.concat([d.update(this.buf.subarray(4, 4 + n)), d.final()]);
      this.buf = this.buf.subarray(4 + n + 16);
      const hl = p[0];
      this.queue.push({ header: decode(p.subarray(1, 1 + hl)), body: decode(p.subarray(1 + hl)) });
    }
    while (this.waiting.length && (this.queue.length || this.closed)) this.waiting.shift()(this.queue.shift());
  }
  // The next message (undefined once the accessory closed the connection).
  next(ms = 20000) {
    return new Promise((resolve, reject) => {
      const t = setTimeout(() => reject(new Error(`no message within ${ms} ms`)), ms);
      this.waiting.push((m) => { clearTimeout(t); resolve(m); });
      this.pump();
    });
  }
}

// Reads the data events of one stream until a piece ends with the last
// chunk; gives the pieces' bytes in order with their data types.
async function pieces(ds, streamId, count) {
  const out = [];
  let cur = [];
  while (out.length < count) {
    const m = await ds.next();
    check(m, `the connection closed after ${out.length} pieces`);
    if (m.header.event === 'close') { check(false, `the accessory closed stream ${m.body.streamId}, reason ${m.body.reason}`); }
    if (m.header.event !== 'data' || m.body.streamId !== streamId) continue;
    const p = m.body.packets[0];
    cur.push(p.data);
    if (p.metadata.isLastDataChunk) {
      out.push({ type: p.metadata.dataType, seq: p.metadata.dataSequenceNumber, data: Buffer.concat(cur), end: m.body.endOfStream });
      cur = [];
    }
  }
  return out;
}

async function request(ds, id, topic, body) {
  ds.send({ protocol: 'dataSend', request: topic, id }, body);
  for (;;) {
    const m = await ds.next();
    check(m, 'the connection closed');
    if (m.header.response === topic && m.header.id === id) return m;
  }
}

// Writes every value or fails; hap-controller answers 207 with per-item
// statuses instead of throwing.
async function write(c, values) {
  const r = await c.setCharacteristics(values);
  for (const x of (r && r.characteristics) || []) check(!x.status, `write ${x.aid}.${x.iid}: status ${x.status}`);
  return r;
}

// A timed write ("tw" characteristics), which hap-controller has no call
// for: /prepare then /characteristics with the same pid, on the kept
// connection.
async function timedWrite(c, values) {
  const conn = await c.getDefaultVerifiedConnection();
  const pid = crypto.randomInt(1, 2 ** 31);
  const p = await conn.put('/prepare', JSON.stringify({ ttl: 5000, pid }));
  check(p.statusCode === 200, `prepare answered ${p.statusCode}`);
  const characteristics = Object.entries(values).map(([id, value]) => {
    const [aid, iid] = id.split('.').map(Number);
    return { aid, iid, value };
  });
  const w = await conn.put('/characteristics', JSON.stringify({ characteristics, pid }));
  check(w.statusCode === 204, `timed write answered ${w.statusCode}: ${w.body}`);
}

async function main() {
  const a = new HttpClient('AA:BB:CC:DD:EE:02', host, port);
  await step('pair setup', () => a.pairSetup(code));
  const c = new HttpClient('AA:BB:CC:DD:EE:02', host, port, a.getLongTermData(), { usePersistentConnections: true });

  const ids = await step('read the recording services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const short = (t) => t.replace(/-0000-1000-8000-0026BB765291$/i, '').replace(/^0+/, '');
    const find = (svcType, charType) => {
      const svc = acc.services.find((s) => short(s.type) === svcType);
      check(svc, `no service ${svcType} in ${JSON.stringify(acc.services.map((s) => short(s.type)))}`);
      const ch = svc.characteristics.find((x) => short(x.type) === charType);
      check(ch, `no characteristic ${charType} in service ${svcType}`);
      return `${acc.aid}.${ch.iid}`;
    };
    const mgmt = acc.services.find((s) => short(s.type) === '204');
    check(mgmt, 'no recording management service');
    const types = mgmt.characteristics.map((x) => short(x.type));
    check(types.join(',') === 'B0,205,206,207,209,226', `recording characteristics ${types}`);
    return { setup: find('129', '131'), selected: find('204', '209'), active: find('204', 'B0'), audio: find('204', '226') };
  });

  // The kept connection's pair-verify secret, which the data stream keys
  // come from; the setup is written on that same connection.
  const shared = Buffer.from(c.pairingProtocol.pairVerify.sharedSecret);
  check(shared.length === 32, `shared secret of ${shared.length} bytes`);
  const salt = crypto.randomBytes(32);
  const setup = await step('data stream setup', async () => {
    const value = tlv([[1, u8(0)], [2, u8(0)], [3, salt]]).toString('base64');
    const r = await write(c, { [ids.setup]: { value, r: true } });
    const ch = r.characteristics.find((x) => `${x.aid}.${x.iid}` === ids.setup);
    check(ch && ch.value, `no write response: ${JSON.stringify(r)}`);
    const t = untlv(Buffer.from(ch.value, 'base64'));
    check(t[1] && t[1][0] === 0, `setup status ${t[1] && t[1][0]}`);
    return { port: untlv(t[2])[1].readUInt16LE(0), salt: t[3] };
  });
  const keySalt = Buffer.concat([salt, setup.salt]);
  const readKey = Buffer.from(crypto.hkdfSync('sha512', shared, keySalt, 'HDS-Read-Encryption-Key', 32));
  const writeKey = Buffer.from(crypto.hkdfSync('sha512', shared, keySalt, 'HDS-Write-Encryption-Key', 32));

  const ds = await step('connect and hello', async () => {
    const sock = await new Promise((resolve, reject) => {
      const s = net.connect(setup.port, host, () => resolve(s));
      s.on('error', reject);
    });
    const d = new DataStream(sock, writeKey, readKey);
    d.send({ protocol: 'control', request: 'hello', id: 1 }, {});
    const m = await d.next();
    check(m && m.header.protocol === 'control' && m.header.response === 'hello' && m.header.status === 0,
      `hello answered ${JSON.stringify(m && m.header)}`);
    return d;
  });

  await step('select a configuration, recording and audio on', async () => {
    await write(c, { [ids.selected]: selectedRecording(1000), [ids.active]: 1 });
    await timedWrite(c, { [ids.audio]: 1 });
  });

  const got = await step('record', async () => {
    const open = await request(ds, 2, 'open', { target: 'controller', type: 'ipcamera.recording', streamId: 1 });
    check(open.header.status === 0 && open.body.status === 0, `open answered ${JSON.stringify(open)}`);
    const p = await pieces(ds, 1, 1 + want);
    ds.send({ protocol: 'dataSend', event: 'close' }, { streamId: 1, reason: 0 });
    return p;
  });
  check(got[0].type === 'mediaInitialization' && got[0].seq === 1, `first piece ${got[0].type} ${got[0].seq}`);
  got.slice(1).forEach((p, i) => check(p.type === 'mediaFragment' && p.seq === i + 2, `piece ${i + 2}: ${p.type} ${p.seq}`));
  fs.writeFileSync(mp4Path, Buffer.concat(got.map((p) => p.data)));
  console.log(`fragments ${got.length - 1}`);

  // "-" for picture.jpg: the camera offers no pictures over the data stream
  // (only secure-video cameras do).
  if (jpegPath !== '-') await step('picture over the data stream', async () => {
    const open = await request(ds, 3, 'open', { target: 'controller', type: 'ipcamera.snapshot', streamId: 2 });
    check(open.body.status === 0, `picture open answered ${JSON.stringify(open.body)}`);
    const [p] = await pieces(ds, 2, 1);
    check(p.type === 'image' && p.data[0] === 0xff && p.data[1] === 0xd8, `not a JPEG: ${p.type}`);
    fs.writeFileSync(jpegPath, p.data);
    ds.send({ protocol: 'dataSend', event: 'close' }, { streamId: 2, reason: 0 });
  });
  ds.sock.destroy();
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
