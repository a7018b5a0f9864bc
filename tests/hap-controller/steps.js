// The steps of a controller script. Each step prints "step <name>
// <milliseconds>" once it is over; a failed check prints
// "FAIL <step>: <why>" and exits with 1; run prints "done" when the script's
// main is over. The scripts load it from beside them: the tests copy both
// into the folder that holds the pinned package.
'use strict';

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
// where a sanitized helper can be slow.
async function until(pred, what) {
  const deadline = Date.now() + 60_000;
  while (!(await pred())) {
    check(Date.now() < deadline, `no ${what} within 60 s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}
function run(main) {
  main()
    .then(() => {
      console.log('done');
      process.exit(0);
    })
    .catch((e) => fail(e && e.stack ? e.stack : String(e)));
}

module.exports = { fail, check, step, waitFor, until, run };
