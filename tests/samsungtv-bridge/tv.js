// A fake Samsung smart TV: the remote-control channel (a WebSocket over TLS,
// standing for port 8002), the status page (plain HTTP, standing for 8001)
// and a Wake-on-LAN listener (UDP, standing for port 9), all on one address.
// A connection without a token is "allowed" at once and handed TOKEN (with
// --deny N the first N such are refused, as when the TV's user chooses
// Deny); one with a token is accepted again with the same token. A key
// press that switches the TV off makes its status say "standby"; a magic
// packet for its MAC makes it "on" again.
//
//   node tv.js --cert CERT --key KEY --host ADDR --mac MAC [--token TOKEN]
//              [--remote-port N] [--status-port N] [--wol-port N] [--deny N]
//
// Standard output, one JSON object a line: {"listening": {remote, status,
// wol}} once all three serve, then the events {"event": "tls"} (a TLS
// handshake done), {"event": "connect", "path"} (a remote channel opened),
// {"event": "key", "data"} (a frame on it, parsed), {"event": "status",
// "power"} (a status request and the state it answered) and
// {"event": "wol", "hex", "from"} (a datagram as it came, in hex).
// It runs until a signal ends it.
'use strict';
const dgram = require('dgram');
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const opt = (name, dflt) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
};
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const host = opt('--host', '127.0.0.1');
const token = opt('--token', 'TOKEN-1');
const mac = Buffer.from(opt('--mac').replace(/[:-]/g, ''), 'hex');
const magic = Buffer.concat([Buffer.alloc(6, 0xff), ...Array(16).fill(mac)]);
let power = 'on';
let denials = Number(opt('--deny', 0));

const remote = https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) });
remote.on('secureConnection', () => out({ event: 'tls' }));
const wss = new WebSocketServer({ server: remote });
wss.on('connection', (ws, req) => {
  out({ event: 'connect', path: req.url });
  const u = new URL(req.url, 'https://tv');
  // Unrelated events come first on a real TV; the client must wait them out.
  ws.send(JSON.stringify({ event: 'ms.channel.clientConnect', data: { id: 'other' } }));
  ws.send(Buffer.from([1, 2, 3]));
  if (!u.searchParams.has('token') && denials > 0) {
    denials--;
    ws.send(JSON.stringify({ event: 'ms.channel.unauthorized', data: {} }));
    ws.close();
    return;
  }
  ws.send(JSON.stringify({
    event: 'ms.channel.connect',
    data: { clients: [{ id: 'c1', attributes: { name: u.searchParams.get('name') } }], id: 'c1', token },
  }));
  ws.on('message', (data) => {
    let m;
    try { m = JSON.parse(data.toString()); } catch (e) { return; }
    out({ event: 'key', data: m });
    if (m.params && m.params.DataOfCmd === 'KEY_POWER') power = 'standby';
  });
});

const status = http.createServer((req, res) => {
  out({ event: 'status', path: req.url, power });
  if (req.url !== '/api/v2/') {
    res.writeHead(404);
    res.end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ device: { PowerState: power, name: 'Samsung Q60', wifiMac: opt('--mac') }, type: 'Samsung SmartTV' }));
});

const wol = dgram.createSocket('udp4');
wol.on('message', (msg, from) => {
  out({ event: 'wol', hex: msg.toString('hex'), from: from.address });
  if (msg.equals(magic)) power = 'on';
});

const listen = (server, port) => new Promise((resolve) => server.listen(port, host, () => resolve(server.address().port)));
(async () => {
  const r = await listen(remote, Number(opt('--remote-port', 0)));
  const s = await listen(status, Number(opt('--status-port', 0)));
  // A broadcast reaches only a socket bound to the wildcard address.
  const w = await new Promise((resolve) => wol.bind(Number(opt('--wol-port', 0)), '0.0.0.0', () => resolve(wol.address().port)));
  out({ listening: { remote: r, status: s, wol: w } });
})();
