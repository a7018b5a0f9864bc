// Parses one MP4 file with mp4box and prints what it found as JSON: the
// movie's tracks and, per track, every sample's size, duration, decode time
// and sync flag. Any parse error ends the process with status 1.
'use strict';
const fs = require('fs');
const MP4Box = require('mp4box');

const data = fs.readFileSync(process.argv[2]);
const file = MP4Box.createFile();
let info = null;
const samples = {};
file.onError = (e) => { console.error('mp4box: ' + e); process.exit(1); };
file.onReady = (i) => {
  info = i;
  for (const t of i.tracks) {
    samples[t.id] = [];
    file.setExtractionOptions(t.id, null, { nbSamples: 1000000 });
  }
  file.start();
};
file.onSamples = (id, user, list) => {
  for (const s of list) {
    samples[id].push({ size: s.size, duration: s.duration, dts: s.dts, cts: s.cts, sync: s.is_sync });
  }
};
const buf = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
buf.fileStart = 0;
file.appendBuffer(buf);
file.flush();
if (!info) { console.error('mp4box: no moov'); process.exit(1); }
console.log(JSON.stringify({
  fragmented: info.isFragmented,
  brands: info.brands,
  tracks: info.tracks.map((t) => ({
    id: t.id, codec: t.codec, timescale: t.timescale,
    width: t.track_width, height: t.track_height,
    sampleRate: t.audio ? t.audio.sample_rate : 0,
    channels: t.audio ? t.audio.channel_count : 0,
    samples: samples[t.id],
  })),
}));
