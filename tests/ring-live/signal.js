// A fake Ring signalling service: WebSocket over TLS on 127.0.0.1 whose
// calls werift answers as a Ring camera would, sending ffmpeg-made H.264 and
// Opus (loopback host candidates only, no STUN servers).
//
//   node signal.js --cert CERT --key KEY
//
// It writes one JSON object a line on standard output: {"listening": port}
// once it accepts connections, {"ok": n} after the n-th command, and the
// events {"event": "connect", "url", "headers"}, {"event": "message",
// "data"} (what the client sent, parsed), {"event": "state", "state"} (the
// camera's connection), {"event": "pli", "ssrc"} (a picture loss for the
// camera's video), {"event": "talk", "n", "payloadType", "first"} (the n-th
// talk-back packet, the first bytes of its payload in hex) and {"event":
// "close", "code"}. Commands come one JSON object a line on standard input:
//   {"refuse": STATUS}              answer the next upgrade with that status
//   {"hangUp": {"code", "text"}}    a "close" message with that reason
// It ends when standard input ends, stopping its ffmpeg children.
'use strict';
const dgram = require('dgram');
const fs = require('fs');
const https = require('https');
const readline = require('readline');
const { spawn } = require('child_process');
const { WebSocketServer } = require('ws');
const { RTCPeerConnection, RTCRtpCodecParameters, MediaStreamTrack } = require('werift');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const children = [];
const calls = new Set();
let refuse = 0;

// ffmpeg writing RTP of one kind to a local UDP port; each packet goes to
// track as it comes.
function feed(track, ffmpegArgs) {
  const sock = dgram.createSocket('udp4');
  sock.on('message', (buf) => track.writeRtp(buf));
  sock.bind(0, '127.0.0.1', () => {
    const port = sock.address().port;
    // At most a minute, should this script be killed before it stops them.
    const p = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-re', ...ffmpegArgs, '-t', '60', '-f', 'rtp',
      `rtp://127.0.0.1:${port}?pkt_size=1200`], { stdio: ['ignore', 'ignore', 'inherit'] });
    children.push(p);
  });
  return sock;
}

function camera(ws, send) {
  const pc = new RTCPeerConnection({
    codecs: {
      audio: [new RTCRtpCodecParameters({ mimeType: 'audio/opus', clockRate: 48000, channels: 2, payloadType: 111 })],
      video: [new RTCRtpCodecParameters({ mimeType: 'video/H264', clockRate: 90000, payloadType: 102,
        parameters: 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
        rtcpFeedback: [{ type: 'nack' }, { type: 'nack', parameter: 'pli' }, { type: 'ccm', parameter: 'fir' }] })],
    },
    iceUseIpv6: false,
    iceAdditionalHostAddresses: ['127.0.0.1'],
  });
  const video = new MediaStreamTrack({ kind: 'video' });
  const audio = new MediaStreamTrack({ kind: 'audio' });
  const socks = [];
  let talks = 0;
  pc.connectionStateChange.subscribe((state) => {
    out({ event: 'state', state });
    if (state === 'connected' && socks.length === 0) {
      socks.push(feed(video, ['-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=15', '-c:v', 'libx264',
        '-profile:v', 'baseline', '-tune', 'zerolatency', '-g', '30', '-bf', '0', '-pix_fmt', 'yuv420p',
        '-payload_type', '102']));
      socks.push(feed(audio, ['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-c:a', 'libopus',
        '-ac', '2', '-payload_type', '111']));
    }
  });
  pc.onTrack.subscribe((track) => {
    if (track.kind !== 'audio') return;
    track.onReceiveRtp.subscribe((rtp) => {
      talks++;
      out({ event: 'talk', n: talks, payloadType: rtp.header.payloadType,
        first: rtp.payload.subarray(0, 4).toString('hex') });
    });
  });
  pc.onIceCandidate.subscribe((c) => {
    if (!c || !c.candidate || !c.candidate.includes(' 127.0.0.1 ')) return;
    send('ice', { ice: c.candidate, mlineindex: c.sdpMLineIndex || 0 });
  });
  const call = {
    async offer(sdp) {
      await pc.setRemoteDescription({ type: 'offer', sdp });
      const [a, v] = pc.getTransceivers();
      await a.sender.replaceTrack(audio);
      a.setDirection('sendrecv');
      await v.sender.replaceTrack(video);
      v.setDirection('sendonly');
      v.sender.onRtcp.subscribe((p) => {
        if (p.type === 206 && p.feedback && p.feedback.count === 1) out({ event: 'pli', ssrc: p.feedback.mediaSsrc });
      });
      await pc.setLocalDescription(await pc.createAnswer());
      send('session_created', {});
      send('sdp', { sdp: pc.localDescription.sdp, type: 'answer' });
    },
    async candidate(ice, mline) {
      const line = ice.startsWith('candidate:') ? ice : 'candidate:' + ice;
      await pc.addIceCandidate({ candidate: line, sdpMLineIndex: mline });
    },
    stop() {
      for (const s of socks) s.close();
      pc.close().catch(() => {});
    },
  };
  return call;
}

const server = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) });
const wss = new WebSocketServer({ noServer: true });
server.on('upgrade', (req, socket, head) => {
  out({ event: 'connect', url: req.url, headers: req.headers });
  if (refuse) {
    socket.end(`HTTP/1.1 ${refuse} Refused\r\nContent-Length: 0\r\n\r\n`);
    refuse = 0;
    return;
  }
  if (!req.url.startsWith('/ws?')) {
    socket.destroy();
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => connected(ws));
});

function connected(ws) {
  const session = 'session-' + Math.random().toString(16).slice(2);
  let doorbot = 0, dialog = '';
  const send = (method, body) => {
    if (ws.readyState === ws.OPEN) {
      ws.send(JSON.stringify({ method, dialog_id: dialog, body: { doorbot_id: doorbot, session_id: session, ...body } }));
    }
  };
  const cam = camera(ws, send);
  const entry = { ws, send, cam };
  calls.add(entry);
  ws.on('close', (code) => {
    calls.delete(entry);
    cam.stop();
    out({ event: 'close', code });
  });
  ws.on('message', async (data) => {
    let m;
    try { m = JSON.parse(data.toString()); } catch (e) { m = { text: data.toString() }; }
    out({ event: 'message', data: m });
    const body = m.body || {};
    try {
      if (m.method === 'live_view') {
        doorbot = body.doorbot_id;
        dialog = m.dialog_id;
        await cam.offer(body.sdp);
      } else if (m.method === 'ice') {
        await cam.candidate(body.ice, body.mlineindex);
      } else if (m.method === 'ping') {
        send('pong', {});
      }
    } catch (e) {
      out({ event: 'error', text: String(e && e.stack || e) });
    }
  });
}

let done = 0;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  if (c.refuse !== undefined) refuse = c.refuse;
  if (c.hangUp !== undefined) for (const e of calls) e.send('close', { reason: c.hangUp });
  out({ ok: ++done });
});
process.stdin.on('end', () => {
  for (const p of children) p.kill('SIGKILL');
  process.exit(0);
});
server.listen(0, '127.0.0.1', () => out({ listening: server.address().port }));
