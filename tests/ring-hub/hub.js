// A fake Ring location socket: WebSocket over TLS on 127.0.0.1, speaking as
// a location's hubs do. It answers each hub's device-list request with the
// documents the test gave that hub, and records what the client sends.
//
//   node hub.js --cert CERT --key KEY [--port PORT] [--script FILE]
//
// It writes one JSON object a line on standard output: {"listening": port}
// once it accepts connections, {"ok": n} after the n-th command, and the
// events {"event": "connect", "url", "headers"}, {"event": "message",
// "data"} (the client's frame, parsed), {"event": "ping"} and {"event":
// "close", "code"}. Commands come one JSON object a line on standard input
// (and from FILE first, when given):
//   {"hub": UUID, "devices": [DOC...]}  answer that hub's list requests
//   {"update": {"src": UUID, "body": [DOC...]}}  a device update to every client
//   {"send": OBJECT}  that object's JSON text to every client
//   {"raw": TEXT}     that text as it is
//   {"close": CODE}   a close frame with that status to every client
// It ends when standard input ends.
'use strict';
const fs = require('fs');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const hubs = new Map();  // uuid -> device documents
const clients = new Set();

const server = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) });
const wss = new WebSocketServer({ server, path: '/ws' });

const sendAll = (text) => { for (const ws of clients) ws.send(text); };

wss.on('connection', (ws, req) => {
  clients.add(ws);
  out({ event: 'connect', url: req.url, headers: req.headers });
  ws.on('ping', () => out({ event: 'ping' }));
  ws.on('close', (code) => { clients.delete(ws); out({ event: 'close', code }); });
  ws.on('message', (data) => {
    let frame;
    try { frame = JSON.parse(data.toString()); } catch (e) { frame = { text: data.toString() }; }
    out({ event: 'message', data: frame });
    const msg = frame && frame.msg;
    if (frame.channel === 'message' && msg && msg.msg === 'DeviceInfoDocGetList' && hubs.has(msg.dst)) {
      ws.send(JSON.stringify({
        channel: 'message',
        msg: { msg: 'DeviceInfoDocGetList', datatype: 'DeviceInfoDocType', src: msg.dst, body: hubs.get(msg.dst) },
      }));
    }
  });
});

let done = 0;
const command = (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  if (c.hub !== undefined) hubs.set(c.hub, c.devices || []);
  if (c.update !== undefined) {
    sendAll(JSON.stringify({
      channel: 'DataUpdate',
      msg: { msg: 'DataUpdate', datatype: 'DeviceInfoDocType', src: c.update.src, body: c.update.body },
    }));
  }
  if (c.send !== undefined) sendAll(JSON.stringify(c.send));
  if (c.raw !== undefined) sendAll(c.raw);
  if (c.close !== undefined) for (const ws of clients) ws.close(c.close);
  out({ ok: ++done });
};

if (opt('--script')) fs.readFileSync(opt('--script'), 'utf8').split('\n').forEach(command);

server.listen(Number(opt('--port') || 0), '127.0.0.1', () => out({ listening: server.address().port }));
readline.createInterface({ input: process.stdin }).on('line', command);
process.stdin.on('end', () => process.exit(0));
