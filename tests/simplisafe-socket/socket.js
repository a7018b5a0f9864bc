// A fake SimpliSafe event socket: WebSocket over TLS on 127.0.0.1. It records
// what each client sends and sends what it is told.
//
//   node socket.js --cert CERT --key KEY [--port PORT] [--no-pong]
//
// It writes one JSON object a line on standard output: {"listening": port}
// once it accepts connections, {"ok": n} after the n-th command, and the
// events {"event": "connect", "url", "headers"}, {"event": "message",
// "data"} (the client's frame, parsed), {"event": "ping"} and {"event":
// "close", "code"}. With --no-pong, pings go unanswered. Commands come one
// JSON object a line on standard input:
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

const clients = new Set();
const server = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) });
const wss = new WebSocketServer({ server, autoPong: !args.includes('--no-pong') });

wss.on('connection', (ws, req) => {
  clients.add(ws);
  out({ event: 'connect', url: req.url, headers: req.headers });
  ws.on('ping', () => out({ event: 'ping' }));
  ws.on('close', (code) => { clients.delete(ws); out({ event: 'close', code }); });
  ws.on('message', (data) => {
    let frame;
    try { frame = JSON.parse(data.toString()); } catch (e) { frame = { text: data.toString() }; }
    out({ event: 'message', data: frame });
  });
});

let done = 0;
const command = (line) => {
  if (!line.trim()) return;
  const c = JSON.parse(line);
  if (c.send !== undefined) for (const ws of clients) ws.send(JSON.stringify(c.send));
  if (c.raw !== undefined) for (const ws of clients) ws.send(c.raw);
  if (c.close !== undefined) for (const ws of clients) ws.close(c.close);
  out({ ok: ++done });
};

server.listen(Number(opt('--port') || 0), '127.0.0.1', () => out({ listening: server.address().port }));
readline.createInterface({ input: process.stdin }).on('line', command);
process.stdin.on('end', () => process.exit(0));
