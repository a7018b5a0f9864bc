// Plays Home's hub against a secure-video camera's WebRTC service:
// node webrtc.js <port> <setup code> '<json>'. hap-controller writes the
// service's characteristics; werift is the viewer. The json names the files
// the test and this script share: "keyFrame" (made by the test once the
// camera was asked for a key frame beyond the first), "out" (the H.265
// this script writes), and the four at which the test counts the process's
// threads and descriptors: "ready" (this script is paired, no view made),
// "counted" (the test has counted), "ended" (every view closed) and
// "checked" (the test has compared).
//
// Steps: refused while the camera is off (04 01 01); an offer taken by
// werift, answered and connected; the received frames reassembled from the
// flags byte, unsealed with SFrame by this script's own code (node's crypto:
// HKDF-SHA-512, AES-256-CTR, HMAC-SHA-512) with the offered key, turned back
// into Annex B and read by ffprobe as H.265, and the Opus packets opened as
// well (their 4-byte tags); a picture-loss indication
// brings a key frame; an answer whose fingerprint was altered ends its view;
// six views at once, a seventh refused; every view closed. Prints
// "step <name> <ms>", "frames <n>" and "done".
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const { execFileSync } = require('child_process');
const { RTCPeerConnection, RTCRtpCodecParameters, useSdesRTPStreamId } = require('werift');
const { check, step, waitFor, until, run } = require('./steps');
const { pair, u8, shortType } = require('./home');

const [port, code] = [Number(process.argv[2]), process.argv[3]];
const files = JSON.parse(process.argv[4]);

// TLV8 whole: values over 255 bytes go in fragments of one type, and
// consecutive items of one type are one value.
function tlv(items) {
  const parts = [];
  for (const [t, v] of items) {
    if (v.length === 0) parts.push(Buffer.from([t, 0]));
    for (let i = 0; i < v.length; i += 255) {
      const piece = v.subarray(i, i + 255);
      parts.push(Buffer.from([t, piece.length]), piece);
    }
  }
  return Buffer.concat(parts);
}
function items(buf) {
  const out = [];
  let last = -1;
  for (let i = 0; i + 2 <= buf.length; ) {
    const t = buf[i], n = buf[i + 1], v = buf.subarray(i + 2, i + 2 + n);
    if (t === last && out.length && out[out.length - 1].cont) {
      out[out.length - 1].v = Buffer.concat([out[out.length - 1].v, v]);
    } else {
      out.push({ t, v });
    }
    out[out.length - 1].cont = n === 255;
    last = t;
    i += 2 + n;
  }
  return out;
}
const first = (list, t) => (list.find((x) => x.t === t) || {}).v;
const leUint = (b) => b.reduce((acc, x, i) => acc + BigInt(x) * (1n << BigInt(8 * i)), 0n);

// ---- SFrame, as the viewer opens it ----

function expand(prk, info, len) {
  const out = [];
  let t = Buffer.alloc(0);
  for (let i = 1, n = 0; n < len; i++, n += t.length) {
    t = crypto.createHmac('sha512', prk).update(Buffer.concat([t, info, Buffer.from([i])])).digest();
    out.push(t);
  }
  return Buffer.concat(out).subarray(0, len);
}
// The key of one stream for suites 6 to 8 (AES-256-CTR, HMAC-SHA-512).
function streamKey(base, ssrc, suite, kid) {
  const salt = Buffer.alloc(4);
  salt.writeUInt32BE(ssrc);
  const sbk = Buffer.from(crypto.hkdfSync('sha512', base, salt, Buffer.from('SFrame 1.0 RTP Stream'), 64));
  const secret = crypto.createHmac('sha512', Buffer.alloc(64)).update(sbk).digest();
  const suffix = Buffer.alloc(10);
  suffix.writeBigUInt64BE(BigInt(kid));
  suffix.writeUInt16BE(suite, 8);
  return {
    kid: BigInt(kid),
    key: expand(secret, Buffer.concat([Buffer.from('SFrame 1.0 Secret key '), suffix]), 96),
    salt: expand(secret, Buffer.concat([Buffer.from('SFrame 1.0 Secret salt '), suffix]), 12),
    nt: { 6: 10, 7: 8, 8: 4 }[suite],
  };
}
function readBE(b) {
  return b.reduce((acc, x) => (acc << 8n) | BigInt(x), 0n);
}
function unseal(k, frame) {
  const c = frame[0];
  let i = 1;
  let kid = BigInt((c >> 4) & 7), ctr = BigInt(c & 7);
  if (c & 0x80) {
    const n = ((c >> 4) & 7) + 1;
    kid = readBE(frame.subarray(i, i + n));
    i += n;
  }
  if (c & 0x08) {
    const n = (c & 7) + 1;
    ctr = readBE(frame.subarray(i, i + n));
    i += n;
  }
  check(kid === k.kid, `key ID ${kid}`);
  const aad = frame.subarray(0, i), body = frame.subarray(i);
  const ct = body.subarray(0, body.length - k.nt), tag = body.subarray(body.length - k.nt);
  const nonce = Buffer.from(k.salt);
  const c8 = Buffer.alloc(8);
  c8.writeBigUInt64BE(ctr);
  for (let j = 0; j < 8; j++) nonce[4 + j] ^= c8[j];
  const lens = Buffer.alloc(24);
  lens.writeBigUInt64BE(BigInt(aad.length), 0);
  lens.writeBigUInt64BE(BigInt(ct.length), 8);
  lens.writeBigUInt64BE(BigInt(k.nt), 16);
  const mac = crypto.createHmac('sha512', k.key.subarray(32)).update(Buffer.concat([lens, nonce, aad, ct])).digest();
  check(crypto.timingSafeEqual(mac.subarray(0, k.nt), tag), `frame ${ctr}: the tag does not match`);
  const d = crypto.createDecipheriv('aes-256-ctr', k.key.subarray(0, 32), Buffer.concat([nonce, Buffer.alloc(4)]));
  return { ctr, plain: Buffer.concat([d.update(ct), d.final()]) };
}
// Length-prefixed NAL units back into Annex B.
function annexB(plain) {
  const out = [];
  for (let i = 0; i + 4 <= plain.length; ) {
    const n = plain.readUInt32BE(i);
    check(i + 4 + n <= plain.length, 'a NAL unit runs past its frame');
    out.push(Buffer.from([0, 0, 0, 1]), plain.subarray(i + 4, i + 4 + n));
    i += 4 + n;
  }
  return Buffer.concat(out);
}

// ---- the hub's writes ----

async function answered(c, iid, value) {
  const r = await c.setCharacteristics({ [iid]: { value: value.toString('base64'), r: true } });
  const o = r.characteristics && r.characteristics[0];
  check(o && (o.status === undefined || o.status === 0) && o.value, `write of ${iid}: ${JSON.stringify(r)}`);
  return Buffer.from(o.value, 'base64');
}
const solicitValue = () => tlv([[1, tlv([[1, u8(1)]])]]);
function readOffer(b) {
  const list = items(b);
  const o = { status: first(list, 4) && first(list, 4)[0], id: first(list, 1), candidates: [] };
  if (first(list, 2)) o.sdp = first(list, 2).toString();
  for (const it of list.filter((x) => x.t === 3)) {
    const c = items(it.v);
    o.candidates.push({ candidate: first(c, 1).toString(), sdpMid: first(c, 2) ? first(c, 2).toString() : undefined,
      sdpMLineIndex: first(c, 3) ? Number(leUint(first(c, 3))) : undefined });
  }
  const key = first(list, 5);
  if (key) o.key = { key: first(items(key), 1), kid: Number(leUint(first(items(key), 2))) };
  return o;
}
function sessionStatus(b, id) {
  const list = items(b);
  check(Buffer.compare(first(list, 1), id) === 0, `another session in ${b.toString('hex')}`);
  return first(list, 2)[0];
}
const only4 = (sdp) => sdp.split('\r\n').filter((l) => !l.startsWith('a=candidate:') || l.includes(' 127.0.0.1 ')).join('\r\n');

// A werift viewer of one offer: its answer, with its own loopback candidates.
async function viewer(offer, onRtp) {
  const pc = new RTCPeerConnection({
    codecs: {
      video: [new RTCRtpCodecParameters({ mimeType: 'video/H265', clockRate: 90000, payloadType: 99,
        rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }] })],
      audio: [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2, payloadType: 110 })],
    },
    // The offer names its one video layer by RID, carried in this extension.
    headerExtensions: { video: [useSdesRTPStreamId()] },
    iceUseIpv6: false,
    iceAdditionalHostAddresses: ['127.0.0.1'],
  });
  const cands = [];
  pc.onIceCandidate.subscribe((c) => {
    if (c && c.candidate && c.candidate.includes(' 127.0.0.1 ')) cands.push(c);
  });
  pc.onTrack.subscribe((track) => track.onReceiveRtp.subscribe((rtp) => onRtp(track.kind, rtp)));
  await pc.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
  for (const c of offer.candidates) await pc.addIceCandidate(c);
  await pc.setLocalDescription(await pc.createAnswer());
  await waitFor(() => pc.iceGatheringState === 'complete', 'gathered candidates');
  const cand = (c) => {
    const j = c.toJSON ? c.toJSON() : c;
    const rec = [[1, Buffer.from(j.candidate)]];
    if (j.sdpMid) rec.push([2, Buffer.from(j.sdpMid)]);
    if (j.sdpMLineIndex !== undefined && j.sdpMLineIndex !== null) rec.push([3, Buffer.from([j.sdpMLineIndex, 0])]);
    return tlv(rec);
  };
  return { pc, sdp: only4(pc.localDescription.sdp), candidates: cands.map(cand) };
}
function answerValue(id, sdp, candidates) {
  return tlv([[1, id], [2, Buffer.from(sdp)], ...candidates.map((c) => [3, c])]);
}

async function main() {
  const { a, c } = await pair(port, code);

  const ids = await step('read the camera services', async () => {
    const db = await c.getAccessories();
    const acc = db.accessories[0];
    const svc = (t) => {
      const s = acc.services.find((x) => shortType(x.type) === t);
      check(s, `no service ${t}`);
      return s;
    };
    const find = (s, t) => {
      const ch = s.characteristics.find((x) => shortType(x.type) === t);
      check(ch, `no ${t} in service ${shortType(s.type)}`);
      return `${acc.aid}.${ch.iid}`;
    };
    const rtc = svc('8033'), global = svc('8032');
    return { offer: find(rtc, '8053'), answer: find(rtc, '8054'), control: find(rtc, '8056'),
      active: find(rtc, '8057'), camOn: find(global, '21B') };
  });
  const active = async () => (await c.getCharacteristics([ids.active])).characteristics[0].value;
  const close = async (id) => sessionStatus(await answered(c, ids.control, tlv([[1, id], [2, u8(1)]])), id);

  await step('refused while the camera is off', async () => {
    await c.setCharacteristics({ [ids.camOn]: 0 });
    const b = await answered(c, ids.offer, solicitValue());
    check(b.toString('hex') === '040101', `offer ${b.toString('hex')}`);
    await c.setCharacteristics({ [ids.camOn]: 1 });
  });
  await a.close().catch(() => {});
  fs.writeFileSync(files.ready, 'ready\n');
  await waitFor(() => fs.existsSync(files.counted), 'count before the views');

  const offer = await step('offer', async () => {
    const o = readOffer(await answered(c, ids.offer, solicitValue()));
    check(o.status === 0 && o.id && o.id.length === 16, `offer status ${o.status}`);
    check(o.sdp.includes('a=rid:1 send max-width=640;max-height=360;max-fps=15;max-br=750000'), o.sdp);
    check(o.candidates.length > 0, 'no candidates');
    check(o.key && o.key.key.length === 32 && o.key.kid === 256, 'no 32-byte key with key ID 256');
    return o;
  });

  // Frames by the flags byte: 0x80 opens one, 0x40 ends it; a gap in the
  // sequence numbers drops the frame being joined.
  const frames = { video: [], audio: [] };
  const joining = {};
  let videoSSRC = 0;
  const onRtp = (kind, rtp) => {
    const p = rtp.payload, h = rtp.header;
    if (kind === 'video') videoSSRC = h.ssrc;
    let j = joining[kind];
    if (p[0] & 0x80) j = joining[kind] = { parts: [], seq: h.sequenceNumber, ssrc: h.ssrc, ts: h.timestamp };
    else if (!j || ((j.seq + 1) & 0xffff) !== h.sequenceNumber || j.ts !== h.timestamp) {
      joining[kind] = undefined;
      return;
    }
    j.seq = h.sequenceNumber;
    j.parts.push(p.subarray(1));
    if (p[0] & 0x40) {
      frames[kind].push({ ssrc: j.ssrc, data: Buffer.concat(j.parts), marker: h.marker });
      joining[kind] = undefined;
    }
  };
  const v = await step('werift answers', () => viewer(offer, onRtp));
  await step('answer', async () => {
    check(sessionStatus(await answered(c, ids.answer, answerValue(offer.id, v.sdp, v.candidates)), offer.id) === 0,
      'answer refused');
  });
  await step('connected', () => waitFor(() => v.pc.connectionState === 'connected', 'connection'));
  await step('30 frames', () => waitFor(() => frames.video.length >= 30, '30 video frames'));

  await step('SFrame opens every video frame', async () => {
    const k = streamKey(offer.key.key, frames.video[0].ssrc, 6, offer.key.kid);
    const out = [];
    let last = -1n;
    for (const f of frames.video) {
      check(f.marker, 'a frame without the marker on its last packet');
      const { ctr, plain } = unseal(k, f.data);
      check(ctr > last, `counter ${ctr} after ${last}`);
      last = ctr;
      out.push(annexB(plain));
    }
    fs.writeFileSync(files.out, Buffer.concat(out));
    console.log(`frames ${frames.video.length}`);
  });
  await step('SFrame opens the audio', async () => {
    check(frames.audio.length >= 10, `${frames.audio.length} audio frames`);
    const k = streamKey(offer.key.key, frames.audio[0].ssrc, 8, offer.key.kid);
    for (const f of frames.audio) {
      const { plain } = unseal(k, f.data);
      check(plain.length === 5 && plain.subarray(0, 4).toString() === 'opus', `audio ${plain.toString('hex')}`);
    }
  });
  await step('ffprobe reads H.265', async () => {
    const got = execFileSync('ffprobe', ['-v', 'error', '-f', 'hevc', '-count_frames', '-select_streams', 'v:0',
      '-show_entries', 'stream=codec_name,width,height,nb_read_frames', '-of', 'csv=p=0', files.out]).toString().trim();
    const [codec, w, h, n] = got.split(',');
    check(codec === 'hevc' && w === '640' && h === '360' && Number(n) >= 15, `ffprobe: ${got}`);
  });

  await step('a picture-loss indication brings a key frame', async () => {
    const t = v.pc.getTransceivers().find((x) => x.kind === 'video');
    // Asked again while none comes: the camera spaces requests 2 s apart.
    const timer = setInterval(() => t.receiver.sendRtcpPLI(videoSSRC).catch(() => {}), 250);
    await waitFor(() => fs.existsSync(files.keyFrame), 'key frame asked of the camera');
    clearInterval(timer);
  });

  await step('an altered fingerprint ends its view', async () => {
    const o = readOffer(await answered(c, ids.offer, solicitValue()));
    check(o.status === 0, `offer status ${o.status}`);
    const w = await viewer(o, () => {});
    // One hex digit of the certificate's fingerprint changed.
    const sdp = w.sdp.replace(/(a=fingerprint:\S+ )([0-9A-Fa-f])/, (m, pre, d) => pre + (d === '0' ? '1' : '0'));
    check(sdp !== w.sdp, 'no fingerprint in the answer');
    check(sessionStatus(await answered(c, ids.answer, answerValue(o.id, sdp, w.candidates)), o.id) === 0,
      'answer refused');
    check((await active()) === 2, 'two views');
    await until(async () => (await active()) === 1, 'the view ended');
    check((await close(o.id)) === 1, 'the ended view was found');
    await w.pc.close();
  });

  const more = await step('six views at once, a seventh refused', async () => {
    const ids6 = [];
    for (let i = 0; i < 5; i++) {
      const o = readOffer(await answered(c, ids.offer, solicitValue()));
      check(o.status === 0, `offer ${i + 2}: status ${o.status}`);
      ids6.push(o.id);
    }
    check((await active()) === 6, 'six views');
    const b = await answered(c, ids.offer, solicitValue());
    check(b.toString('hex') === '040102', `seventh offer ${b.toString('hex')}`);
    return ids6;
  });

  await step('every view closed', async () => {
    for (const id of [offer.id, ...more]) check((await close(id)) === 0, 'close refused');
    check((await active()) === 0, 'views left');
    await v.pc.close();
  });
  fs.writeFileSync(files.ended, 'ended\n');
  await waitFor(() => fs.existsSync(files.checked), 'count after the views');
  await c.close().catch(() => {});
  await a.close().catch(() => {});
}

run(main);
