// Drives the accessory server as a HomeKit controller would, with the
// hap-controller package: node client.js <port> <setup code> <ids as JSON>.
// Prints one line per step, "step <name> <milliseconds>", and "done" at the
// end; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const { HttpClient } = require('hap-controller');
const HttpConnection = require('hap-controller/lib/transport/ip/http-connection').default;
const { check, step, waitFor, run } = require('./steps');

const [port, code, idsJson] = [Number(process.argv[2]), process.argv[3], process.argv[4]];
const ids = JSON.parse(idsJson);
const host = '127.0.0.1';
const deviceId = 'AA:BB:CC:DD:EE:FF';
const JSONType = 'application/hap+json';

function split(id) {
  const [aid, iid] = id.split('.').map(Number);
  return { aid, iid };
}
function body(res) {
  return res.body.toString();
}
function expect(res, status, text) {
  check(res.statusCode === status, `status ${res.statusCode}, want ${status}; body ${body(res)}`);
  if (text !== undefined) check(body(res) === text, `body ${body(res)}, want ${text}`);
}

async function main() {
  await step('refused before pairing', async () => {
    const c = new HttpConnection(host, port);
    expect(await c.get('/accessories'), 470, '{"status":-70401}');
    expect(await c.put('/characteristics', '{}', JSONType), 470, '{"status":-70401}');
    c.close();
  });

  const a = new HttpClient(deviceId, host, port);
  await step('pair setup', () => a.pairSetup(code));
  const pairing = a.getLongTermData();
  check(pairing && pairing.iOSDevicePairingID, 'no pairing data');
  const b = new HttpClient(deviceId, host, port, pairing);

  const db = await step('pair verify and GET /accessories', () => a.getAccessories());
  check(db.accessories.map((x) => x.aid).join(',') === '1,2,3,4', `accessories ${JSON.stringify(db.accessories.map((x) => x.aid))}`);

  await step('read characteristics', async () => {
    const r = await a.getCharacteristics([ids.on, ids.name], { meta: true, perms: true, type: true, ev: true });
    const [on, name] = r.characteristics;
    check(on.value === false && on.format === 'bool' && on.ev === false, `on ${JSON.stringify(on)}`);
    check(name.value === 'Switch' && name.perms.join(',') === 'pr', `name ${JSON.stringify(name)}`);
  });

  const events = [];
  a.on('event', (ev) => events.push(...ev.characteristics));
  await step('subscribe', () => a.subscribeCharacteristics([ids.on, ids.press]));

  await step('write and receive events', async () => {
    await b.setCharacteristics({ [ids.on]: true });
    const on = split(ids.on), press = split(ids.press);
    await waitFor(() => events.some((e) => e.aid === on.aid && e.iid === on.iid && e.value === true), 'event of the switch');
    await waitFor(() => events.some((e) => e.aid === press.aid && e.iid === press.iid && e.value === 0), 'event of the button');
    const r = await b.getCharacteristics([ids.on]);
    check(r.characteristics[0].value === true, `read back ${JSON.stringify(r.characteristics)}`);
  });

  // A connection of our own, verified by the client, for the requests the
  // client has no call for and for exact answers.
  const raw = new HttpConnection(host, port);
  await step('pair verify of a second connection', async () => {
    const keys = await b._pairVerify(raw);
    if (keys) raw.setSessionKeys(keys);
  });
  const put = (path, obj) => raw.put(path, typeof obj === 'string' ? obj : JSON.stringify(obj), JSONType);
  const ro = split(ids.name), tw = split(ids.timed), wr = split(ids.response);

  await step('unknown path and bad requests', async () => {
    expect(await raw.get('/nothing'), 404, '');
    expect(await put('/characteristics', '{"characteristics":'), 400, '{"status":-70410}');
    expect(await raw.get('/characteristics?id=9.9'), 207, '{"characteristics":[{"aid":9,"iid":9,"status":-70409}]}');
    expect(await raw.get('/characteristics?id=1.x'), 400, '{"status":-70410}');
    expect(
      await put('/characteristics', { characteristics: [{ aid: ro.aid, iid: ro.iid, value: 'x' }] }),
      207,
      `{"characteristics":[{"aid":${ro.aid},"iid":${ro.iid},"status":-70404}]}`,
    );
  });

  await step('refused reads and writes', async () => {
    const down = split(ids.down), busy = split(ids.busy), on = split(ids.on);
    const item = (id, extra) => ({ characteristics: [{ aid: id.aid, iid: id.iid, ...extra }] });
    expect(await raw.get(`/characteristics?id=${ids.down}`), 207, `{"characteristics":[{"aid":4,"iid":${down.iid},"status":-70402}]}`);
    expect(await raw.get(`/characteristics?id=${ids.downName}&meta=true`), 200, `{"characteristics":[{"aid":4,"iid":${split(ids.downName).iid},"value":"Down"}]}`);
    expect(await put('/characteristics', item(down, { value: true })), 207, `{"characteristics":[{"aid":4,"iid":${down.iid},"status":-70402}]}`);
    expect(await put('/characteristics', item(busy, { value: true })), 207, `{"characteristics":[{"aid":2,"iid":${busy.iid},"status":-70403}]}`);
    expect(await put('/characteristics', item(ro, { ev: true, value: 'x' })), 207, `{"characteristics":[{"aid":2,"iid":${ro.iid},"status":-70406}]}`);
    expect(await put('/characteristics', { characteristics: [{ AID: on.aid, IID: on.iid, value: 0 }] }), 204, '');
    expect(await put('/characteristics', item(on, { value: null })), 204, '');
    expect(await raw.post('/accessories', '{}', JSONType), 404, '');
    expect(await raw.post('/resource', '{"resource-type":"video"}', JSONType), 404, '{"status":-70407}');
    expect(await raw.post('/pair-verify', '', 'application/pairing+tlv8'), 400, '');
    expect(await raw.get(`/characteristics?id=${ids.on}`), 200, `{"characteristics":[{"aid":2,"iid":${on.iid},"value":false}]}`);
  });

  await step('snapshot', async () => {
    const img = await b.getImage(640, 480, 1);
    check(Buffer.compare(img, Buffer.from([0xff, 0xd8, 0xff, 0xd9])) === 0, `image ${img.toString('hex')}`);
    expect(await raw.post('/resource', '{"resource-type":"image"}', JSONType), 500, '{"status":-70402}');
  });

  await step('timed write', async () => {
    const item = { characteristics: [{ aid: tw.aid, iid: tw.iid, value: false }] };
    expect(await put('/characteristics', item), 207, `{"characteristics":[{"aid":${tw.aid},"iid":${tw.iid},"status":-70410}]}`);
    expect(await put('/prepare', { ttl: 5000, pid: 7 }), 200, '{"status":0}');
    expect(await put('/characteristics', { ...item, pid: 7 }), 204, '');
    expect(await put('/characteristics', { ...item, pid: 7 }), 400, '{"status":-70410}');
  });

  await step('write response', async () => {
    const res = await put('/characteristics', { characteristics: [{ aid: wr.aid, iid: wr.iid, value: 'AQID', r: true }] });
    expect(res, 207, `{"characteristics":[{"aid":${wr.aid},"iid":${wr.iid},"value":"AQIDBA==","status":0}]}`);
  });
  raw.close();

  await step('list pairings', async () => {
    const tlv = await a.listPairings();
    // The pairing data holds the identifier as hexadecimal text.
    const id = tlv && tlv.get(1);
    check(id && id.toString('hex') === pairing.iOSDevicePairingID, `our pairing is not listed: ${require('util').inspect(tlv)}`);
    check(tlv.get(11) && tlv.get(11)[0] === 1, 'not an admin');
  });

  await step('remove pairing', () => a.removePairing(Buffer.from(pairing.iOSDevicePairingID, 'hex')));
  await a.close().catch(() => {});
  await b.close().catch(() => {});

  await step('identify once unpaired', async () => {
    const c = new HttpConnection(host, port);
    expect(await c.post('/identify', ''), 204, '');
    c.close();
  });
}

run(main);
