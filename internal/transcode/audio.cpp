#include "internal/transcode/audio.h"

#include <cstring>

#include "platform/task.h"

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

// A buffered reader over a Stream, for reading whole fields.
class buffered {
 public:
  explicit buffered(platform::Stream& s) : s_(s) {}
  // Reads exactly n bytes; ErrEOF when the stream ends before the first,
  // ErrUnexpectedEOF after it.
  Result<void> read(std::uint8_t* out, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
      if (r_ == w_) {
        auto k = s_.Read(platform::Context::Background(), buf_);
        if (!k) {
          if (platform::Is(k.error(), platform::ErrEOF) && got > 0) return Fail(platform::ErrUnexpectedEOF);
          return Fail(k.error());
        }
        r_ = 0;
        w_ = *k;
        continue;
      }
      const std::size_t take = std::min(n - got, w_ - r_);
      std::memcpy(out + got, buf_ + r_, take);
      r_ += take;
      got += take;
    }
    return {};
  }

 private:
  platform::Stream& s_;
  std::uint8_t buf_[4096];
  std::size_t r_ = 0, w_ = 0;
};

bool header(const Bytes& p) {
  return p.size() >= 8 && (std::memcmp(p.data(), "OpusHead", 8) == 0 || std::memcmp(p.data(), "OpusTags", 8) == 0);
}

}  // namespace

Result<void> OggOpus(platform::Stream& s, const std::function<void(Bytes)>& packet) {
  buffered r(s);
  Bytes pk;
  for (;;) {
    std::uint8_t h[27];
    if (auto e = r.read(h, sizeof h); !e) {
      if (platform::Is(e.error(), platform::ErrEOF)) return {};
      return Fail(e.error());
    }
    if (std::memcmp(h, "OggS", 4) != 0 || h[4] != 0) return Fail(ErrNotOgg);
    std::uint8_t lacing[255];
    const std::size_t segments = h[26];
    if (auto e = r.read(lacing, segments); !e) {
      return Fail(platform::Is(e.error(), platform::ErrEOF) ? platform::ErrUnexpectedEOF : e.error());
    }
    if (!(h[5] & 0x01)) pk.clear();  // a partial packet without its continuation
    for (std::size_t i = 0; i < segments; ++i) {
      const std::size_t l = lacing[i];
      const std::size_t old = pk.size();
      pk.resize(old + l);
      if (auto e = r.read(pk.data() + old, l); !e) {
        return Fail(platform::Is(e.error(), platform::ErrEOF) ? platform::ErrUnexpectedEOF : e.error());
      }
      if (l < 255) {
        if (!pk.empty() && !header(pk)) packet(pk);
        pk.clear();
      }
    }
  }
}

Audio::Audio(Packet packet, Timing timing)
    : packet_(std::move(packet)), timing_(std::move(timing)), done_(platform::Context::Background()) {
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  done_ = ctx;
  markDone_ = cancel;
}

Result<std::unique_ptr<Audio>> Audio::StartAudio(Packet packet, Timing timing) {
  std::unique_ptr<Audio> a(new Audio(std::move(packet), std::move(timing)));
  std::vector<std::string> argv{"ffmpeg"};
  for (std::string& s : AudioArgs()) argv.push_back(std::move(s));
  auto cmd = Process::Start(argv, [t = a->stderrs_](std::span<const char> b) { t->Write(b); });
  if (!cmd) return Fail(cmd.error());
  a->cmd_ = std::move(*cmd);
  a->writerTask_ = platform::Go("audio-in", [p = a.get()] { p->writer(); });
  a->readerTask_ = platform::Go("audio-out", [p = a.get()] { p->reader(); });
  return a;
}

Audio::~Audio() {
  Close();
  if (writerTask_.joinable()) writerTask_.join();
  if (readerTask_.joinable()) readerTask_.join();
}

void Audio::writer() {
  bool broken = false;
  for (;;) {
    auto frame = in_.Recv(platform::Context::Background());
    if (!frame) break;
    if (broken) continue;
    if (!WriteAll(cmd_->Stdin(), *frame)) broken = true;
  }
  cmd_->CloseStdin();
}

void Audio::reader() {
  FdStream s(cmd_->Stdout());
  auto read = OggOpus(s, [this](Bytes p) {
    {
      std::lock_guard lk(mu_);
      if (closed_) return;
    }
    packet_(std::move(p));
  });
  if (!read) cmd_->Kill();
  auto ended = cmd_->Wait();
  {
    std::lock_guard lk(mu_);
    if (!closed_) {
      if (!read) {
        err_ = read.error();
      } else if (!ended) {
        err_ = platform::Errorf("ffmpeg: {}{}", ended.error(), stderrs_->last());
      } else {
        err_ = platform::Error("ffmpeg stopped");
      }
    }
  }
  markDone_();
}

Result<void> Audio::Frame(std::span<const std::uint8_t> adts) {
  std::lock_guard lk(mu_);
  if (closed_) return {};
  if (err_) return Fail(*err_);
  if (!in_.TrySend(Bytes(adts.begin(), adts.end()))) return Fail(ErrCantKeepUp);
  return {};
}

std::optional<platform::Error> Audio::Err() const {
  std::lock_guard lk(mu_);
  return err_;
}

void Audio::Close() {
  std::call_once(close_, [this] {
    if (!cmd_) return;  // never started
    {
      std::lock_guard lk(mu_);
      closed_ = true;
      in_.Close();
    }
    if (!done_.Wait(timing_.CloseWait)) {
      cmd_->Kill();
      done_.Wait();
    }
  });
}

}  // namespace brivanta::transcode
