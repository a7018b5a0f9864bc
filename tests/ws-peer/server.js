// A WebSocket server on 127.0.0.1 for the client's tests. Prints
// "listening <port>" once it accepts connections. With --cert and --key it
// serves wss. Binary messages and text messages are echoed; text messages
// starting with "cmd:" ask for something else (see the switch below).
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};

const server = opt('--cert')
  ? https.createServer({ cert: fs.readFileSync(opt('--cert')), key: fs.readFileSync(opt('--key')) })
  : http.createServer();
const wss = new WebSocketServer({ server });

let lastClose = null;

wss.on('connection', (ws, req) => {
  let pings = 0;
  const request = { url: req.url, headers: req.headers };
  ws.on('ping', () => { pings++; });
  ws.on('close', (code, reason) => { lastClose = { code, reason: reason.toString() }; });
  ws.on('message', (data, isBinary) => {
    if (isBinary) { ws.send(data, { binary: true }); return; }
    const text = data.toString();
    if (!text.startsWith('cmd:')) { ws.send(text); return; }
    const [, cmd, arg] = text.match(/^cmd:([a-z-]+):?(.*)$/s) || [];
    switch (cmd) {
      case 'request':  // the handshake request as the server saw it
        ws.send(JSON.stringify(request));
        break;
      case 'fragments':  // one text message in three fragments, a ping between the second and third
        ws.send('one-', { fin: false });
        ws.send('two-', { fin: false });
        ws.ping(arg);
        ws.send('three', { fin: true });
        break;
      case 'ping':  // pings with the payload, then tells what came back
        ws.once('pong', (payload) => ws.send('pong:' + payload.toString()));
        ws.ping(arg);
        break;
      case 'pings':  // how many pings the client sent on this connection
        ws.send('pings:' + pings);
        break;
      case 'size':  // a binary message of that many bytes
        ws.send(Buffer.alloc(Number(arg), 0x61), { binary: true });
        break;
      case 'close':  // closes with that status code and a reason
        ws.close(Number(arg), 'going away');
        break;
      case 'last-close':  // the status and reason of the last closed connection
        ws.send(JSON.stringify(lastClose));
        break;
      default:
        ws.send('unknown command ' + cmd);
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('listening ' + server.address().port + '\n');
});
// Ends with the test that started it.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
