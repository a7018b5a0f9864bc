// Drives the Wemo light switch of the program's HomeKit bridge as a
// controller would, with the pinned hap-controller package, against the
// fake Wemo; one step per run, the pairing kept in a file between runs:
//   node wemo.js pair PORT FILE CODE          pairs and saves the pairing
//   node wemo.js drive PORT FILE NAME FAKE    on and off both ways
// FAKE is the fake's base URL. Prints "step <name> <milliseconds>" per step
// and "done"; a failed check prints "FAIL <step>: <why>" and exits with 1.
'use strict';

const http = require('http');
const { check, step, until, run } = require('./steps');
const peer = require('./peer');

const [cmd, port, file] = [process.argv[2], Number(process.argv[3]), process.argv[4]];
const args = process.argv.slice(5);

// One basicevent SOAP action at the fake, as the Wemo app sends it; its
// answer's BinaryState.
function soap(base, action, inner) {
  return new Promise((resolve, reject) => {
    const body = '<?xml version="1.0" encoding="utf-8"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"' +
      ' s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>' +
      `<u:${action} xmlns:u="urn:Belkin:service:basicevent:1">${inner}</u:${action}></s:Body></s:Envelope>`;
    const req = http.request(`${base}/upnp/control/basicevent1`, {
      method: 'POST',
      headers: {
        SOAPACTION: `"urn:Belkin:service:basicevent:1#${action}"`,
        'Content-Type': 'text/xml; charset="utf-8"',
        'Content-Length': Buffer.byteLength(body),
      },
    }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => {
        const m = /<BinaryState>([^<]*)<\/BinaryState>/.exec(text);
        if (res.statusCode !== 200 || !m) reject(new Error(`${action}: ${res.statusCode} ${text}`));
        else resolve(m[1]);
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function main() {
  if (cmd === 'pair') return peer.pair(port, file, args[0]);
  check(cmd === 'drive', `unknown command ${cmd}`);
  const [name, base] = args;
  const { c, events, ids, evented } = await peer.service(port, file, name, '49', '23,25,77');
  const read = async () => {
    const r = await c.getCharacteristics([ids['25'], ids['77']]);
    const [on, fault] = r.characteristics.map((x) => x.value);
    return { on, fault };
  };

  await step('first poll', async () => {
    let last;
    await until(async () => {
      last = await read();
      return last.on === false && last.fault === 0;
    }, `the fake's state in Home (last ${JSON.stringify(last)})`);
  });
  await step('subscribe', () => c.subscribeCharacteristics([ids['25']]));
  const write = async (type, value) => {
    const r = await c.setCharacteristics({ [ids[type]]: value });
    check(!r.characteristics.some((x) => x.status), `write ${type}: ${JSON.stringify(r)}`);
  };
  await step('switch on', async () => {
    await write('25', true);
    await until(async () => (await soap(base, 'GetBinaryState', '')) === '1', 'switch on at the fake');
  });
  await step('switch off', async () => {
    await write('25', false);
    await until(async () => (await soap(base, 'GetBinaryState', '')) === '0', 'switch off at the fake');
  });
  await step('changed at the switch', async () => {
    events.length = 0;  // only what follows counts
    const r = await soap(base, 'SetBinaryState', '<BinaryState>1</BinaryState>');
    check(r === '1', `the fake answered ${r}`);
    await until(async () => evented('25', true), `an event of on (got ${JSON.stringify(events)})`);
  });
  await c.close().catch(() => {});
}

run(main);
