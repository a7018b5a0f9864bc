// brivanta-fake-reolink-stream: a Reolink camera on the local network, for the
// reolink command's end-to-end test. It answers the binary protocol on one
// address and port (9000 for a cabled camera) with the protocol library's
// fake camera: admin's password is "secret-pass1"; the version names a
// "Drive" camera; the picture document keeps the brightness it is given;
// pictures are a tiny JPEG; a live view of either stream plays the H.264
// byte stream of FILE, 15 pictures a second, again and again until it is
// stopped; every other document is there and empty.
//
//   brivanta-fake-reolink-stream ADDR PORT FILE
//
// Prints "listening on ADDR:PORT" once it serves, then runs until SIGTERM or
// SIGINT.
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "internal/drivers/reolink/testdata/h264_stream.h"
#include "internal/reolink/testing/fake_camera.h"
#include "internal/reolink/wire.h"
#include "platform/clock.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/task_group.h"

namespace {

namespace rl = ::brivanta::reolink;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

class camera {
 public:
  explicit camera(std::vector<Bytes> packets)
      : packets_(std::move(packets)),
        fake_({}, [this](rl::testing::Session& s, const rl::testing::Request& r) { answer(s, r); }) {}
  ~camera() {
    stop_ = true;
    tasks_.Wait();
  }
  void Serve(std::unique_ptr<platform::Stream> c) { fake_.Serve(std::move(c)); }

 private:
  void answer(rl::testing::Session& s, const rl::testing::Request& r) {
    const std::uint32_t id = r.msg.id;
    switch (r.msg.cmd) {
      case 80:
        s.Send(80, id, 200,
               fmt::format("{}<body><DevInfo><name>Drive</name><type>RLC-510A</type><serialNumber>S510</serialNumber>"
                           "</DevInfo></body>\n",
                           kHead));
        return;
      case 26: {
        std::lock_guard lk(mu_);
        s.Send(26, id, 200,
               fmt::format("{}<body>\n<VideoInput version=\"1.1\">\n<channelId>0</channelId>\n<bright>{}</bright>\n"
                           "<contrast>120</contrast>\n<saturation>128</saturation>\n<hue>128</hue>\n"
                           "<sharpen>128</sharpen>\n</VideoInput>\n</body>\n",
                           kHead, bright_));
        return;
      }
      case 25: {
        const std::string b = rl::detail::xmlText(rl::detail::asBytes(r.payload), "bright");
        std::lock_guard lk(mu_);
        if (!b.empty()) bright_ = b;
        s.Send(25, id, 200, "");
        return;
      }
      case 109: {
        static const Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x01, 0x02, 0xFF, 0xD9};
        s.Send(109, id, 200, fmt::format("{}<body><Snap><pictureSize>{}</pictureSize></Snap></body>", kHead, jpeg.size()),
               jpeg);
        return;
      }
      case 3: {
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        {
          std::lock_guard lk(mu_);
          views_.push_back({&s, stopped});
        }
        s.Send(3, id, 200, std::string(kHead) + "<body/>\n");
        (void)tasks_.Go("fake live view", [this, &s, id, stopped] {
          while (!stop_ && !*stopped) {
            for (const Bytes& p : packets_) {
              if (stop_ || *stopped) return;
              s.Send(3, id, 0, "", p);
              if (p.size() > 4 && p[2] == 'd' && p[3] == 'c') {
                (void)platform::SystemClock().Sleep(platform::Context::Background(), std::chrono::milliseconds(66));
              }
            }
          }
        });
        return;
      }
      case 4: {
        std::lock_guard lk(mu_);
        for (auto& v : views_) {
          if (v.first == &s) *v.second = true;
        }
        return;
      }
      default:
        s.Send(r.msg.cmd, id, 200, std::string(kHead) + "<body/>\n");
    }
  }

  const std::vector<Bytes> packets_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string bright_ = "128";  // guarded by mu_
  std::vector<std::pair<const rl::testing::Session*, std::shared_ptr<std::atomic<bool>>>> views_;  // guarded by mu_
  rl::testing::FakeCamera fake_;
  platform::TaskGroup tasks_;  // the live views; waited for before the fake goes
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: brivanta-fake-reolink-stream ADDR PORT FILE\n");
    return 2;
  }
  auto ip = platform::net::IP::Parse(argv[1]);
  const int port = std::atoi(argv[2]);
  std::ifstream f(argv[3], std::ios::binary);
  const Bytes es((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!ip || port <= 0 || port > 65535 || es.empty()) {
    std::fprintf(stderr, "usage: brivanta-fake-reolink-stream ADDR PORT FILE\n");
    return 2;
  }

  // Blocked before any task starts, so every task inherits the mask and the
  // signals wait for sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  camera cam(brivanta::drivers::reolink::testing::H264Stream(es));
  auto l = platform::net::ListenTCP(platform::net::Addr{*ip, static_cast<std::uint16_t>(port)});
  if (!l) {
    std::fprintf(stderr, "brivanta-fake-reolink-stream: %s\n", l.error().Text().c_str());
    return 1;
  }
  std::shared_ptr<platform::net::Listener> listener = std::move(*l);
  platform::TaskGroup accept;
  (void)accept.Go(
      "fake reolink accept",
      [&] {
        while (true) {
          auto c = listener->Accept(platform::Context::Background());
          if (!c) return;
          cam.Serve(std::move(*c));
        }
      },
      [listener] { (void)listener->Close(); });
  std::printf("listening on %s\n", listener->Addr().String().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop, &sig);
  accept.Cancel();
  accept.Wait();
  return 0;
}
