#pragma once
// The broker's side of the MQTT link in memory, for the package's tests:
// messages the test queues, every message the link wrote, and a Read that
// waits for one or for Close.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/drivers/hatch/mqtt.h"
#include "internal/mqttwire/packet.h"

namespace brivanta::drivers::hatch::testing {

class fakeLink final : public Transport {
 public:
  platform::Result<void> Close() override {
    std::lock_guard lk(mu);
    closed = true;
    cv.notify_all();
    return {};
  }
  platform::Result<std::pair<std::uint8_t, Bytes>> Read() override {
    std::unique_lock lk(mu);
    waiting = true;
    cv.notify_all();
    cv.wait(lk, [&] { return closed || !in.empty(); });
    waiting = false;
    if (in.empty()) return platform::Fail(platform::Error("fake link: closed"));
    auto m = std::move(in.front());
    in.pop_front();
    ++reads;
    return m;
  }
  platform::Result<void> WriteBinary(std::span<const std::uint8_t> b) override {
    std::lock_guard lk(mu);
    const bool publish = !b.empty() && (b[0] >> 4) == mqttwire::kPublish;
    if (failWrites || (failPublishes && publish)) return platform::Fail(platform::Error("fake link: write failed"));
    sent.emplace_back(b.begin(), b.end());
    cv.notify_all();
    return {};
  }

  void push(std::uint8_t kind, Bytes b) {
    std::lock_guard lk(mu);
    in.emplace_back(kind, std::move(b));
    cv.notify_all();
  }
  // A PUBLISH of payload on topic, in one binary message.
  void publish(const std::string& topic, const std::string& payload) {
    auto p = mqttwire::publishPacket(
        topic, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), false);
    push(2, *p);
  }
  bool waitReading() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return waiting; });
  }
  // A Read is waiting and nothing is queued.
  bool reading() {
    std::lock_guard lk(mu);
    return waiting && in.empty();
  }
  bool isClosed() {
    std::lock_guard lk(mu);
    return closed;
  }
  // The PUBLISHes written, topic and payload.
  std::vector<std::pair<std::string, std::string>> published() {
    std::lock_guard lk(mu);
    std::vector<std::pair<std::string, std::string>> out;
    for (const Bytes& b : sent) {
      auto p = parse(b);
      if (!p || !p->complete || (p->first >> 4) != mqttwire::kPublish) continue;
      auto pub = mqttwire::parsePublish(p->first, p->body);
      if (pub) out.emplace_back(pub->Topic, std::string(pub->Payload.begin(), pub->Payload.end()));
    }
    return out;
  }
  // How many packets of that type were written.
  std::size_t count(std::uint8_t type) {
    std::lock_guard lk(mu);
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const Bytes& b) {
      auto p = parse(b);
      return p && p->complete && (p->first >> 4) == type;
    }));
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::uint8_t, Bytes>> in;
  std::vector<Bytes> sent;
  int reads = 0;
  bool closed = false, waiting = false, failWrites = false;
  bool failPublishes = false;  // CONNECT and SUBSCRIBE still go
};

}  // namespace brivanta::drivers::hatch::testing
