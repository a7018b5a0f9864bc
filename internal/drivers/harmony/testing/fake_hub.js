// A fake Harmony Hub: provisioning (a POST of "/") and the WebSocket on one
// plain-HTTP port, as the hub serves them, with the `ws` package for Node.js.
//
//   node fake_hub.js ADDR PORT ORIGIN
//
// It answers the activity list, the running activity and the start of an
// activity, and tells every client of a started activity with a state
// digest, as the hub does. Requests from another origin are refused. Its
// own interface for the tests, on the same port: GET /state gives
// {"current", "runs"} (the activities started by clients, in order), and a
// POST of /press with {"activity": ID} changes the activity as the hub's
// own remote would. Each event is a line on standard output:
// "listening on ADDR:PORT", "provision", "connect URL", "run ID",
// "press ID".
'use strict';
const http = require('http');
const { WebSocketServer } = require('ws');

const [addr, port, origin] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const activities = [
  { id: '-1', label: 'PowerOff' },
  { id: '101', label: 'Watch TV' },
  { id: 102, label: 'Listen to Music' },
];
let current = '-1';
const runs = [];
const clients = new Set();

const digest = (id) => JSON.stringify({
  type: 'connect.stateDigest?notify',
  data: { activityId: id, activityStatus: id === '-1' ? 0 : 2 },
});
const tell = (id) => {
  current = id;
  for (const ws of clients) ws.send(digest(id));
};

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => {
    const answer = (status, obj) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(obj));
    };
    if (req.method === 'POST' && req.url === '/') {
      if (req.headers.origin !== origin || body !== '{"id":1,"cmd":"setup.account?getProvisionInfo","params":{}}') {
        return answer(403, { code: 403, msg: 'Forbidden' });
      }
      console.log('provision');
      return answer(200, {
        cmd: 'setup.account?getProvisionInfo', code: 200, id: '1', msg: 'OK',
        data: { activeRemoteId: 12345678, discoveryServer: 'https://svcs.myharmony.com/Discovery/Discovery.svc' },
      });
    }
    if (req.method === 'GET' && req.url === '/state') return answer(200, { current, runs });
    if (req.method === 'POST' && req.url === '/press') {
      const id = String(JSON.parse(body).activity);
      console.log(`press ${id}`);
      tell(id);
      return answer(200, { ok: true });
    }
    answer(404, {});
  });
});

const wss = new WebSocketServer({
  server,
  verifyClient: (info) => info.req.headers.origin === origin &&
    info.req.url === '/?domain=svcs.myharmony.com&hubId=12345678',
});
wss.on('connection', (ws, req) => {
  clients.add(ws);
  console.log(`connect ${req.url}`);
  ws.on('close', () => clients.delete(ws));
  ws.on('message', (data) => {
    let m;
    try { m = JSON.parse(data.toString()); } catch (e) { return; }
    const h = m.hbus || {};
    const reply = { cmd: h.cmd, code: 200, id: h.id, msg: 'OK' };
    if (h.cmd === 'vnd.logitech.harmony/vnd.logitech.harmony.engine?config') {
      reply.data = { activity: activities };
    } else if (h.cmd === 'vnd.logitech.harmony/vnd.logitech.harmony.engine?getCurrentActivity') {
      reply.data = { result: current };
    } else if (h.cmd === 'harmony.activityengine?runactivity') {
      const id = String(h.params.activityId);
      runs.push(id);
      console.log(`run ${id}`);
      reply.data = {};
      ws.send(JSON.stringify(reply));
      return tell(id);
    } else {
      reply.code = 404;
      reply.msg = 'Not Found';
    }
    ws.send(JSON.stringify(reply));
  });
});

server.listen(port, addr, () => console.log(`listening on ${addr}:${port}`));
