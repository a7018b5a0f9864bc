// Headless Chromium as the viewer of our WebRTC peer. Signalling runs over
// this script's standard input and output, one JSON object a line:
//   in:  {"offer": "<sdp>"}                 our peer's offer, candidates included
//   out: {"answer": "<sdp>"}                the page's answer, once it has gathered
//   out: {"bytes": {...}, "state": "..."}   inbound bytes by kind once any arrived,
//                                           or after the page's bound with none
// Usage: node viewer.mjs CHROMIUM
import readline from "node:readline";
import puppeteer from "puppeteer-core";

const chrome = process.argv[2];
const input = readline.createInterface({ input: process.stdin })[Symbol.asyncIterator]();
const say = (o) => process.stdout.write(JSON.stringify(o) + "\n");

const browser = await puppeteer.launch({
  executablePath: chrome,
  headless: true,
  args: [
    "--no-sandbox",
    "--disable-gpu",
    "--no-first-run",
    // Host candidates carry addresses, not .local names our peer refuses,
    // and the loopback interface may carry the connection.
    "--disable-features=WebRtcHideLocalIpsWithMdns",
    "--allow-loopback-in-peer-connection",
  ],
  // A machine busy with other tests can take longer than the 30 s default.
  timeout: 90_000,
});
try {
  const page = await browser.newPage();
  page.on("console", (m) => process.stderr.write(`page: ${m.text()}\n`));
  const line = await input.next();
  if (line.done) throw new Error("no offer on standard input");
  const { offer } = JSON.parse(line.value);
  say({
    answer: await page.evaluate(async (sdp) => {
      const pc = new RTCPeerConnection();
      window.pc = pc;
      await pc.setRemoteDescription({ type: "offer", sdp });
      await pc.setLocalDescription(await pc.createAnswer());
      if (pc.iceGatheringState !== "complete") {
        await new Promise((done) => {
          pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && done();
        });
      }
      return pc.localDescription.sdp;
    }, offer),
  });
  say(
    await page.evaluate(async () => {
      const bound = Date.now() + 20_000;
      for (;;) {
        const bytes = {};
        let any = false;
        (await window.pc.getStats()).forEach((s) => {
          if (s.type === "inbound-rtp") {
            bytes[s.kind] = s.bytesReceived;
            any ||= s.bytesReceived > 0;
          }
        });
        if (any || Date.now() > bound) return { bytes, state: window.pc.connectionState };
        await new Promise((r) => setTimeout(r, 100));
      }
    }),
  );
} finally {
  await browser.close();
}
