#include "internal/drivers/reolink/sharper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "internal/fmp4/h264.h"
#include "internal/transcode/transcode.h"
#include "platform/context.h"

namespace brivanta::drivers::reolink {

using platform::Fail;
using platform::Result;

namespace {

// Nothing the probe builds is published, so one block serves every name.
class probeIDs final : public IDs {
 public:
  std::uint64_t Block(std::string_view, std::string_view) override { return 2; }
};

// The counters, the file and the output, under one lock.
struct sharperRun {
  std::mutex mu;
  detail::sharperStats stats;  // guarded by mu
  fmp4::Depacketizer dp;       // guarded by mu
  int fd = -1;                 // written under mu
  std::FILE* out = nullptr;    // written under mu

  void packet(const fmp4::RtpPacket& p) {
    std::lock_guard lk(mu);
    if (stats.packets == 0) stats.first = p.Timestamp;
    ++stats.packets;
    stats.bytes += static_cast<std::int64_t>(p.Payload.size());
    stats.last = p.Timestamp;
    if (p.Marker) ++stats.pictures;
    auto unit = dp.Push(p);
    if (!unit) return;
    static constexpr std::uint8_t kStart[] = {0, 0, 0, 1};
    for (const auto& nal : unit->NALs) {
      // A failed write loses that much of the file and nothing else.
      (void)!::write(fd, kStart, sizeof kStart);
      (void)!::write(fd, nal.data(), nal.size());
    }
  }
  void log(std::string_view line) {
    std::lock_guard lk(mu);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
};

}  // namespace

namespace detail {

std::string sharperLine(const sharperStats& s, const std::string& file) {
  const std::int64_t kbps = s.bytes * 8 / 10 / 1000;
  const std::uint32_t ticks = s.last - s.first;  // wraps as the RTP clock does
  return fmt::format("sharper: {} pictures, {} packets, {} kbit/s, {:.1f}s of video in 10s; written to {}\n",
                     s.pictures, s.packets, kbps, static_cast<double>(ticks) / 90000.0, file);
}

Result<void> probeSharper(const platform::net::IP& addr, const std::string& uid, const std::string& password,
                          const std::string& file, std::FILE* out, const sharperDeps& deps) {
  if (!(deps.available ? deps.available() : transcode::Available())) return Fail("-sharper needs ffmpeg");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("open {}: {}", file, std::strerror(errno)));
  struct closer {
    int fd;
    ~closer() { ::close(fd); }
  } closeFile{fd};
  // An older file of that name may have been readable by others.
  if (::fchmod(fd, 0600) != 0) return Fail(fmt::format("chmod {}: {}", file, std::strerror(errno)));

  auto run = std::make_shared<sharperRun>();
  run->fd = fd;
  run->out = out;
  Camera cam;
  cam.UID = uid;
  cam.Addr = addr;
  cam.Name = "probe";
  cam.Password = password;
  probeIDs ids;
  auto a = Accessory::New(ids, deps.dial, {}, [run](std::string_view line) { run->log(line); }, cam);
  struct closeAcc {
    std::shared_ptr<Accessory> a;
    ~closeAcc() { a->Close(); }
  } closeAccessory{a};

  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), std::chrono::seconds(40));
  struct cancelCtx {
    platform::CancelFunc f;
    ~cancelCtx() { f(); }
  } cancelLive{cancel};

  hapcam::Sink sink;
  sink.Video = [run](hapcam::RtpPacket p) { run->packet(p); };
  sink.Width = 1920;
  sink.Height = 1080;
  sink.Kbps = 2000;
  auto stream = a->Live(ctx, std::move(sink));
  if (!stream) return Fail(stream.error());
  (void)(*stream)->Done().Wait(deps.run);
  (*stream)->Close();
  (void)platform::Context::Background().Wait(deps.tail);

  std::lock_guard lk(run->mu);
  const std::string line = sharperLine(run->stats, file);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return {};
}

}  // namespace detail

Result<void> probeSharper(const platform::net::IP& addr, const std::string& uid, const std::string& password,
                          const std::string& file, std::FILE* out) {
  return detail::probeSharper(addr, uid, password, file, out, {});
}

}  // namespace brivanta::drivers::reolink
