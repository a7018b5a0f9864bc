#pragma once
// An Xbox for the package's tests: a UDP socket on 127.0.0.1 at a free port
// that records every datagram it receives and, while on, answers each
// discovery request with a discovery response (after junk, when asked).
//
// Thread-safety: the fields are guarded by mu; the console reads on a task
// of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/xbox/smartglass.h"
#include "platform/net/udp.h"
#include "platform/task_group.h"

namespace brivanta::drivers::xbox::testing {

// A discovery response of version 2 naming the console.
inline std::vector<std::uint8_t> response(const std::string& name, const std::string& uuid) {
  std::vector<std::uint8_t> p;
  auto u16 = [&p](std::uint16_t v) {
    p.push_back(static_cast<std::uint8_t>(v >> 8));
    p.push_back(static_cast<std::uint8_t>(v));
  };
  auto text = [&](const std::string& s) {
    u16(static_cast<std::uint16_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
    p.push_back(0);
  };
  u16(0);  // flags
  u16(2);
  u16(1);  // device type
  text(name);
  text(uuid);
  u16(0);  // last error
  u16(0);
  u16(3);  // certificate
  p.insert(p.end(), {0x30, 0x01, 0x00});
  std::vector<std::uint8_t> d{0xDD, 0x01};
  d.push_back(static_cast<std::uint8_t>(p.size() >> 8));
  d.push_back(static_cast<std::uint8_t>(p.size()));
  d.push_back(0);
  d.push_back(2);  // version
  d.insert(d.end(), p.begin(), p.end());
  return d;
}

class fakeConsole {
 public:
  fakeConsole() {
    conn_ = std::move(*platform::net::UDPConn::Listen({platform::net::IP::V4(127, 0, 0, 1), 0}));
    (void)tasks_.Go("fake xbox", [this] { serve(); }, [this] { (void)conn_->Close(); });
  }
  ~fakeConsole() {
    (void)conn_->Close();
    tasks_.Wait();
  }

  [[nodiscard]] std::string Addr() const { return conn_->LocalAddr().String(); }

  std::atomic<bool> on{true};
  std::atomic<bool> junkFirst{false};  // a foreign datagram before the answer

  [[nodiscard]] std::vector<std::vector<std::uint8_t>> Received() {
    std::lock_guard lk(mu_);
    return received_;
  }

 private:
  void serve() {
    std::vector<std::uint8_t> buf(4096);
    for (;;) {
      auto got = conn_->ReadFrom(platform::Context::Background(), buf);
      if (!got) return;
      {
        std::lock_guard lk(mu_);
        received_.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(got->size));
      }
      if (!on || got->size < 2 || buf[0] != 0xDD || buf[1] != 0x00) continue;
      const auto ctx = platform::Context::Background();
      if (junkFirst) {
        const std::vector<std::uint8_t> junk{0xDD, 0x02, 0x00};
        (void)conn_->WriteTo(ctx, junk, got->from);
      }
      (void)conn_->WriteTo(ctx, response("Xbox-SystemOS", "DE305D54-75B4-431B-ADB2-EB6B9E546014"), got->from);
    }
  }

  std::unique_ptr<platform::net::UDPConn> conn_;
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> received_;  // guarded by mu_
  platform::TaskGroup tasks_;                        // last
};

}  // namespace brivanta::drivers::xbox::testing
