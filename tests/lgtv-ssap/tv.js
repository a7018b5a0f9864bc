// A fake LG webOS television: SSAP over WebSocket with TLS (standing for
// port 3001) and plain (standing for port 3000), both on 127.0.0.1, with
// the pairing prompt, the requests answered and a pointer-input socket that
// records button frames.
//
//   node tv.js --cert CERT --key KEY [--no-plain] [--no-tls] [--host ADDR]
//              [--tls-port N] [--plain-port N] [--stay]
//
// Standard output, one JSON object a line: {"listening": TLS port} (0 when
// --no-tls), then {"plain": port} (0 when --no-plain), {"ok": n} after the
// n-th command, and the events {"event": "connect", "tls", "path"},
// {"event": "message", "data"} (a control frame, parsed) and
// {"event": "button", "text"} (a pointer-socket frame as it came) and
// {"event": "tls"} (a TLS handshake done).
// Commands, one JSON object a line on standard input:
//   {"key": TEXT}        the client key registration hands out ("" for none)
//   {"prompt": "accept" | "reject" | "ignore"}
//   {"answer": URI, "payload": OBJECT}  the payload that request gets
//   {"refuse": URI, "error": TEXT}      an "error" answer to that request
//                                      (without error: answered again)
//   {"stale": true}     each answer is preceded by one with another id
//   {"drop": true}      close every control socket now
// It ends when standard input ends, unless --stay (then at a signal).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

let key = 'KEY-1';
let prompt = 'accept';
let stale = false;
const answers = new Map();
const refusals = new Map();
const controls = new Set();

function serve(server, tls) {
  const wss = new WebSocketServer({ server });
  wss.on('connection', (ws, req) => {
    out({ event: 'connect', tls, path: req.url });
    if (req.url.startsWith('/pointer')) {
      ws.on('message', (data) => out({ event: 'button', text: data.toString() }));
      return;
    }
    controls.add(ws);
    ws.on('close', () => controls.delete(ws));
    ws.on('message', (data) => {
      let m;
      try { m = JSON.parse(data.toString()); } catch (e) { return; }
      out({ event: 'message', data: m });
      if (m.type === 'register') {
        if (prompt === 'ignore') return;
        if (prompt === 'reject') {
          ws.send(JSON.stringify({ id: m.id, type: 'error', error: 'the user said no' }));
          return;
        }
        ws.send(JSON.stringify({ id: m.id, type: 'response', payload: { pairingType: 'PROMPT' } }));
        const payload = key ? { 'client-key': key } : {};
        ws.send(JSON.stringify({ id: m.id, type: 'registered', payload }));
        return;
      }
      if (stale) ws.send(JSON.stringify({ id: 'req_0', type: 'response', payload: { returnValue: true, stale: 1 } }));
      if (refusals.has(m.uri)) {
        ws.send(JSON.stringify({ id: m.id, type: 'error', error: refusals.get(m.uri) }));
        return;
      }
      let payload = answers.get(m.uri);
      if (m.uri === 'ssap://com.webos.service.networkinput/getPointerInputSocket' && !payload) {
        const port = server.address().port;
        payload = { returnValue: true, socketPath: `${tls ? 'wss' : 'ws'}://${server.address().address}:${port}/pointer?id=7` };
      }
      ws.send(JSON.stringify({ id: m.id, type: 'response', payload: payload || { returnValue: true } }));
    });
  });
}

const cert = { cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) };
const secure = https.createServer(cert);
const plain = http.createServer();
serve(secure, true);
secure.on('secureConnection', () => out({ event: 'tls' }));
serve(plain, false);

let n = 0;
function command(c) {
  if ('key' in c) key = c.key;
  if ('prompt' in c) prompt = c.prompt;
  if ('answer' in c) answers.set(c.answer, c.payload);
  if ('refuse' in c) {
    if (typeof c.error === 'string') refusals.set(c.refuse, c.error);
    else refusals.delete(c.refuse);
  }
  if ('stale' in c) stale = c.stale;
  if (c.drop) for (const ws of controls) ws.terminate();
  out({ ok: ++n });
}

const listen = (server, skip, port) => new Promise((resolve) => {
  if (skip) return resolve(0);
  server.listen(port, opt('--host') || '127.0.0.1', () => resolve(server.address().port));
});
(async () => {
  const tlsPort = await listen(secure, args.includes('--no-tls'), Number(opt('--tls-port') || 0));
  const plainPort = await listen(plain, args.includes('--no-plain'), Number(opt('--plain-port') || 0));
  out({ listening: tlsPort });
  out({ plain: plainPort });
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => { if (line.trim()) command(JSON.parse(line)); });
  if (!args.includes('--stay')) rl.on('close', () => process.exit(0));
})();
