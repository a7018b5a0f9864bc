#include "internal/transcode/audio.h"

#include <cstring>
#include <mutex>

#include "platform/buffered_reader.h"

namespace brivanta::transcode {

using platform::Fail;
using platform::Result;

const platform::Error ErrNotOgg = platform::Error::Sentinel("transcode: not an Ogg stream");

std::vector<std::string> AudioArgs() {
  return {"-hide_banner", "-loglevel", "error", "-nostdin", "-probesize", "32", "-f", "aac", "-i", "pipe:0", "-vn",
          "-ac", "1", "-c:a", "libopus", "-application", "voip", "-b:a", "24k", "-frame_duration", "20",
          "-page_duration", "20000", "-flush_packets", "1", "-f", "ogg", "pipe:1"};
}

namespace {

bool header(const Bytes& p) {
  return p.size() >= 8 && (std::memcmp(p.data(), "OpusHead", 8) == 0 || std::memcmp(p.data(), "OpusTags", 8) == 0);
}

}  // namespace

Result<void> OggOpus(platform::Stream& s, const std::function<void(Bytes)>& packet) {
  platform::BufferedReader r(platform::Context::Background(), s);
  Bytes pk;
  for (;;) {
    std::uint8_t h[27];
    if (auto e = r.ReadFull(h); !e) {
      if (platform::Is(e.error(), platform::ErrEOF)) return {};
      return Fail(e.error());
    }
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return Fail(ErrNotOgg);
    std::uint8_t lacing[255];
    const std::size_t segments = h[26];
    if (auto e = r.ReadFull(std::span(lacing, segments)); !e) {
      return Fail(platform::Is(e.error(), platform::ErrEOF) ? platform::ErrUnexpectedEOF : e.error());
    }
    if (!(h[5] & 0x01)) pk.clear();  // a partial packet without its continuation
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t l = lacing[i];
      const std::size_t old = pk.size();
      pk.resize(old + l);
      if (auto e = r.ReadFull(std::span(pk).subspan(old, l)); !e) {
        return Fail(platform::Is(e.error(), platform::ErrEOF) ? platform::ErrUnexpectedEOF : e.error());
      }
      if (l < 255) {
        if (!pk.empty() && !header(pk)) packet(pk);
        pk.clear();
      }
    }
  }
}

Audio::Audio(Packet packet, Timing timing) : packet_(std::move(packet)), timing_(std::move(timing)) {}

Result<std::unique_ptr<Audio>> Audio::StartAudio(Packet packet, Timing timing) {
  std::unique_ptr<Audio> a(new Audio(std::move(packet), std::move(timing)));
  std::vector<std::string> argv{"ffmpeg"};
  for (std::string& s : AudioArgs()) argv.push_back(std::move(s));
  auto started = a->pipe_.Start(argv, "audio", [p = a.get()](platform::Stream& s) {
    return OggOpus(s, [p](Bytes pk) {
      {
        std::lock_guard lk(p->pipe_.Mu());
        if (p->pipe_.Closed()) return;
      }
      p->packet_(std::move(pk));
    });
  });
  if (!started) return Fail(started.error());
  return a;
}

Audio::~Audio() = default;

Result<void> Audio::Frame(std::span<const std::uint8_t> adts) {
  std::lock_guard lk(pipe_.Mu());
  auto queued = pipe_.Queue(Bytes(adts.begin(), adts.end()));
  if (!queued) return Fail(queued.error());
  return {};
}

std::optional<platform::Error> Audio::Err() const { return pipe_.Err(); }

void Audio::Close() { pipe_.Close(); }

}  // namespace brivanta::transcode
