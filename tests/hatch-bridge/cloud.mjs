// A fake Hatch cloud on one HTTPS address (a certificate of the test's CA):
// the REST sign-in, the device list and the IoT token; Amazon Cognito's
// GetCredentialsForIdentity under /cognito/REGION/; and AWS IoT's MQTT over
// a WebSocket at /mqtt (the aedes broker), with a script in the place of
// the Rest+ that answers its shadow's "get" with the whole document and
// each "update" by reporting the desired change back.
//
//   node cloud.mjs HOST PORT CERT KEY EMAIL PASSWORD
//
// Standard output, one JSON object a line: {"listening": PORT} once it
// serves, then {"event": "rest", "method", "path"} per REST or Cognito
// call, {"event": "cognito", "target", "body"}, {"event": "mqtt", "path",
// "protocol"} per WebSocket (its signed address as it came), {"event":
// "get", "thing"} and {"event": "update", "thing", "desired"} per shadow
// request. It runs until a signal ends it.
import fs from 'node:fs';
import https from 'node:https';
import { Aedes } from 'aedes';
import { WebSocketServer, createWebSocketStream } from 'ws';

const [host, port, certFile, keyFile, email, password] = process.argv.slice(2);
const out = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const thing = 'rest-thing-1';
const devices = [
  { id: 41, name: 'Nursery', product: 'restPlus', thingName: thing, macAddress: 'AA:BB:CC:00:00:41' },
  // No thing name: the glue keeps it out.
  { id: 42, name: 'Old Rest', product: 'riot', thingName: '', macAddress: 'AA:BB:CC:00:00:42' },
];
const credentials = { AccessKeyId: 'AKIDTEST', SecretKey: 'secret/key+1', SessionToken: 'sess/tok+1= x' };
// What the Rest+ reports: a red light at half intensity, off, track 4 at a
// quarter volume.
let reported = {
  isPowered: false,
  c: { r: 65535, g: 0, b: 0, i: 32768, R: false, W: false },
  a: { t: 4, v: 16384 },
  current: { playing: 'none', step: 0, srId: 0, paused: false },
  deviceInfo: { f: '3.1.2', b: 90 },
};
let session = '';

function merge(dst, src) {
  for (const [k, v] of Object.entries(src)) {
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      dst[k] = merge(dst[k] && typeof dst[k] === 'object' ? dst[k] : {}, v);
    } else {
      dst[k] = v;
    }
  }
  return dst;
}

function send(res, status, body) {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(body));
}

function rest(req, res, body) {
  const u = new URL(req.url, 'https://cloud');
  out({ event: 'rest', method: req.method, path: req.url });
  if (req.method === 'POST' && u.pathname === '/public/v1/login') {
    const b = JSON.parse(body);
    if (b.email !== email || b.password !== password) return send(res, 401, { status: 'failure' });
    session = `hatch-session-${Date.now()}`;
    return send(res, 200, { status: 'success', token: session });
  }
  if (req.method === 'POST' && u.pathname.startsWith('/cognito/')) {
    out({ event: 'cognito', target: req.headers['x-amz-target'], type: req.headers['content-type'], body: JSON.parse(body) });
    return send(res, 200, { IdentityId: 'us-east-1:ident-1', Credentials: { ...credentials, Expiration: 1.7e9 } });
  }
  if (!session || req.headers['x-hatchbaby-auth'] !== session) return send(res, 401, { status: 'failure' });
  if (u.pathname === '/service/app/iotDevice/v2/fetch') return send(res, 200, { status: 'success', payload: devices });
  if (u.pathname === '/service/app/restPlus/token/v1/fetch') {
    return send(res, 200, {
      status: 'success',
      payload: { endpoint: `https://${host}`, identityId: 'us-east-1:ident-1', region: 'us-east-1', token: 'openid-1' },
    });
  }
  send(res, 404, { status: 'failure' });
}

const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (req, res) => {
  let body = '';
  req.on('data', (d) => (body += d));
  req.on('end', () => rest(req, res, body));
});

const broker = await Aedes.createBroker();
const topic = (suffix) => `$aws/things/${thing}/shadow/${suffix}`;
const publish = (suffix, doc) => broker.publish({ topic: topic(suffix), payload: Buffer.from(JSON.stringify(doc)), qos: 0, retain: false }, () => {});
broker.on('publish', (packet, client) => {
  if (!client) return;
  if (packet.topic === topic('get')) {
    out({ event: 'get', thing });
    publish('get/accepted', { state: { reported }, version: 7 });
  } else if (packet.topic === topic('update')) {
    const desired = JSON.parse(packet.payload.toString()).state.desired;
    out({ event: 'update', thing, desired });
    // AWS IoT acknowledges the desired change, then the device reports it.
    publish('update/accepted', { state: { desired } });
    reported = merge(reported, desired);
    publish('update/accepted', { state: { reported: desired } });
  }
});
const wss = new WebSocketServer({ server, path: '/mqtt', handleProtocols: (protocols) => (protocols.has('mqtt') ? 'mqtt' : false) });
wss.on('connection', (ws, req) => {
  out({ event: 'mqtt', path: req.url, protocol: ws.protocol });
  broker.handle(createWebSocketStream(ws));
});
server.listen(Number(port), host, () => out({ listening: server.address().port }));
