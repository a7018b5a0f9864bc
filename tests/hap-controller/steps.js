// The steps of a controller script. Each step prints "step <name>
// <milliseconds>" once it is over; a failed check prints
// "FAIL <step>: <why>" and exits with 1; run prints "done" when the script's
// main is over. The scripts load it from beside them: the tests copy both
// into the folder that holds the pinned package.
'use strict';

const http = require('http');

let current = 'start';
function fail(why) {
  console.log(`FAIL ${current}: ${why}`);
  process.exit(1);
}
function check(cond, why) {
  if (!cond) fail(why);
}
async function step(name, fn) {
  current = name;
  const t0 = process.hrtime.bigint();
  const r = await fn();
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  console.log(`step ${name} ${ms.toFixed(2)}`);
  return r;
}
function waitFor(pred, what) {
  return new Promise((resolve) => {
    const t = setTimeout(() => fail(`no ${what} within 20 s`), 20000);
    const poll = () => {
      if (pred()) {
        clearTimeout(t);
        resolve();
      } else {
        setTimeout(poll, 5);
      }
    };
    poll();
  });
}
// until(pred, what): polls the async pred until it holds. The helper polls
// its devices every 10 s; the 60 s only bound a failure on a busy machine,
// where a sanitized helper can be slow. what names what is awaited; a
// function is asked only on a failure, so it can tell what pred saw last.
async function until(pred, what) {
  const deadline = Date.now() + 60_000;
  while (!(await pred())) {
    check(Date.now() < deadline, `no ${typeof what === 'function' ? what() : what} within 60 s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
// request(url, method, body): one HTTP request, with body (when given) sent
// as JSON; gives the answer's { status, text }.
function request(url, method, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(url, {
      method,
      headers: data === undefined ? {} : { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(data) },
    }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    if (data !== undefined) req.write(data);
    req.end();
  });
}
// fake(base, method, path): one request to a fake device's own interface
// at base, which must answer 200; its answer parsed as JSON.
async function fake(base, method, path) {
  const r = await request(`${base}${path}`, method);
  check(r.status === 200, `${path}: ${r.status}`);
  return JSON.parse(r.text);
}
// A request the program never answers would otherwise leave the script
// waiting until the test runner kills the whole test without a word; this
// bound is far past any step of a working run, even on a busy machine.
const kScriptBound = 200_000;
function run(main) {
  setTimeout(() => fail(`still running after ${kScriptBound / 1000} s`), kScriptBound).unref();
  main()
    .then(() => {
      console.log('done');
      process.exit(0);
    })
    .catch((e) => fail(e && e.stack ? e.stack : String(e)));
}

module.exports = { fail, check, step, waitFor, until, request, fake, run };
