/*
 * Plays a hub in memory so that tests can run the client against it and then look at what it sent.
 * Bytes the client writes land in a hubStream, which answers the HTTP upgrade, unmasks whole
 * frames and hands each text to fakeHub::Frame; the replies travel back through Send into the
 * buffer that Read drains. The stream's mu_ and the hub's mu are never held together: each side
 * lets go of its own lock before calling the other. The hub must outlive its clients, since their
 * dialer and streams point back to it.
 */
#pragma once
// A Harmony Hub for the package's tests: provisioning over the platform's
// test HTTP server, and the WebSocket as an in-memory stream behind the
// client's Dialer. The hub answers the three calls the program makes from
// its own state (activities, the running one), reports a started activity
// with a state digest, and keeps every frame it was sent.
//
// Thread-safety: the fields are guarded by mu; the streams are read by the
// session's reader and written by any task.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/harmony/client.h"
#include "internal/ws/frame.h"
#include "internal/ws/url.h"
#include "platform/http/test_server.h"
#include "platform/stream.h"

namespace brivanta::drivers::harmony::testing {

using nlohmann::json;

inline constexpr const char* kTestOrigin = "http://hub-app.test";

// A real hub's provisioning answer, trimmed to the members around the two read.
inline constexpr const char* kProvisionAnswer =
    R"({"cmd":"setup.account?getProvisionInfo","code":200,"id":"1","msg":"OK","data":{"accountId":"0",)"
    R"("activeRemoteId":12345678,"discoveryServer":"https://svcs.myharmony.com/Discovery/Discovery.svc",)"
    R"("discoveryServerCF":"https://d.example/Discovery","email":"","mode":3,"settopboxes":[]}})";

// A server frame: final, unmasked, short or 16-bit length.
inline std::string serverFrame(std::uint8_t opcode, std::string_view payload) {
  // The top bit marks the frame final. A payload of 300 bytes gives the length byte 126, then 1
  // and 44 (1 * 256 + 44); two bytes hold at most 65535, so payloads must stay within that.
  std::string f(1, static_cast<char>(0x80 | opcode));
  if (payload.size() <= 125) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  return f + std::string(payload);
}

class fakeHub;

// One connection's server side.
class hubStream final : public platform::Stream {
 public:
  explicit hubStream(fakeHub* hub) : hub_(hub) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    std::unique_lock lk(mu_);
    // Close fails a read even with bytes waiting, while a dropped stream first hands out what is
    // left in in_ and then reports the end. The context isn't watched: a blocked read wakes
    // through Push, Write, Close or Drop.
    cv_.wait(lk, [&] { return !in_.empty() || closed_ || eof_; });
    if (closed_) return platform::Fail(platform::Error("fake hub: closed"));
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    const std::size_t n = std::min(buf.size(), in_.size());
    std::memcpy(buf.data(), in_.data(), n);
    in_.erase(0, n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override;
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }
  void Push(const std::string& bytes) {
    std::lock_guard lk(mu_);
    in_ += bytes;
    cv_.notify_all();
  }
  // Ends the stream as a dropped connection would.
  void Drop() {
    std::lock_guard lk(mu_);
    eof_ = true;
    cv_.notify_all();
  }

 private:
  fakeHub* const hub_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string in_, out_;
  bool handshaken_ = false, closed_ = false, eof_ = false;
};

class fakeHub {
 public:
  fakeHub() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      std::lock_guard lk(mu);
      provisions.push_back({r.body, r.Header("Origin"), r.Header("Content-Type"), r.Header("Accept")});
      if (provisionStatus != 200) return platform::http::ServerResponse{provisionStatus, {}, "no"};
      return platform::http::ServerResponse{200, {}, provisionAnswer};
    });
  }

  // A client of this hub: its provisioning port and its WebSocket.
  Client NewClient() {
    return Client{.Host = "127.0.0.1",
                  .Dial = [this](const platform::Context& ctx, const std::string& url,
                                 const ws::Headers& headers) -> platform::Result<std::unique_ptr<ws::Conn>> {
                    auto s = std::make_shared<hubStream>(this);
                    {
                      std::lock_guard lk(mu);
                      // A refused dial leaves no trace in urls or streams. An accepted one is
                      // listed before its handshake, so Connects counts it even if the handshake
                      // then fails.
                      if (refuse) return platform::Fail("fake hub: refused");
                      urls.push_back(url);
                      dialHeaders.push_back(headers);
                      streams.push_back(s);
                    }
                    std::unique_ptr<platform::Stream> own = std::make_unique<shared>(s);
                    auto u = ws::ParseURL(url);
                    if (!u) return platform::Fail(u.error());
                    return ws::Conn::Client(ctx, own, *u, headers);
                  },
                  .Port = srv_->Port(),
                  .Origin = kTestOrigin};
  }

  // The hub's answer to one client frame (a JSON text).
  void Frame(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    std::vector<std::string> out;
    {
      std::lock_guard lk(mu);
      // Kept before the silent check, so a test can wait for a call that goes unanswered. Bad
      // JSON, which parses to a discarded value here instead of throwing, is kept and counted too.
      frames.push_back(j);
      cv.notify_all();
      if (silent || !j.is_object() || !j.contains("hbus")) return;
      const json& h = j["hbus"];
      // Config and current-activity calls match by the command's ending, runactivity by its full
      // text; a command that matches none gets no answer.
      const std::string cmd = h.value("cmd", ""), id = h.value("id", "");
      json reply = {{"cmd", cmd}, {"code", 200}, {"id", id}, {"msg", "OK"}};
      // Tested first, so a failing runactivity leaves current as it was.
      if (failCode != 0) {
        reply["code"] = std::to_string(failCode);
        reply["msg"] = "Unauthorized";
        out.push_back(reply.dump());
      } else if (cmd.ends_with("engine?config")) {
        reply["data"] = {{"activity", activities}};
        out.push_back(reply.dump());
      } else if (cmd.ends_with("getCurrentActivity")) {
        reply["data"] = {{"result", current}};
        out.push_back(reply.dump());
      } else if (cmd == "harmony.activityengine?runactivity") {
        // Starting "101" makes current "101" and queues the empty reply, then a digest with status
        // 2; starting kOff gives status 0. The caller's answer thus precedes the notification.
        current = h["params"].value("activityId", "");
        reply["data"] = json::object();
        out.push_back(reply.dump());
        out.push_back(digest(current, current == kOff ? 0 : 2));
      }
    }
    // Sent with mu released, because Send locks it again through newest and std::mutex can't be
    // locked twice by one thread. The answers go to the newest connection, even if the frame came
    // in on an older one.
    for (const std::string& m : out) Send(m);
  }

  static std::string digest(const std::string& id, int status) {
    return json{{"type", "connect.stateDigest?notify"}, {"data", {{"activityId", id}, {"activityStatus", status}}}}
        .dump();
  }

  // A text message to the newest connection.
  void Send(const std::string& text) {
    std::shared_ptr<hubStream> s = newest();
    if (s) s->Push(serverFrame(ws::kText, text));
  }
  void Drop() {
    if (auto s = newest()) s->Drop();
  }
  std::shared_ptr<hubStream> newest() {
    std::lock_guard lk(mu);
    return streams.empty() ? nullptr : streams.back();
  }

  // The client frames whose hbus command is cmd.
  std::vector<json> Calls(const std::string& cmd) {
    std::lock_guard lk(mu);
    std::vector<json> out;
    for (const json& f : frames) {
      if (f.is_object() && f.contains("hbus") && f["hbus"].value("cmd", "") == cmd) out.push_back(f);
    }
    return out;
  }
  // Waits until the hub has been sent n frames in all.
  bool WaitFrames(std::size_t n) {
    // n counts from the hub's creation over all connections, so a later wait must include the
    // earlier frames. The result is false if 20 s pass without enough.
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return frames.size() >= n; });
  }
  void NotePing() {
    std::lock_guard lk(mu);
    ++pings;
    cv.notify_all();
  }
  bool WaitPings(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(20), [&] { return pings >= n; });
  }
  std::size_t Connects() {
    std::lock_guard lk(mu);
    return streams.size();
  }
  bool WaitConnects(std::size_t n) {
    // Polls, since a dial adds to streams without notifying cv: 2000 rounds of 10 ms give up after
    // about 20 s.
    for (int i = 0; i < 2000 && Connects() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Connects() >= n;
  }

  struct provision {
    std::string body, origin, contentType, accept;
  };

  // Guarded by mu.
  std::mutex mu;
  std::condition_variable cv;
  int provisionStatus = 200;
  std::string provisionAnswer = kProvisionAnswer;
  std::vector<provision> provisions;
  // The third ID is a number and the others are text, so a client reading the list meets both
  // forms.
  json activities = json::array({{{"id", "-1"}, {"label", "PowerOff"}},
                                 {{"id", "101"}, {"label", "Watch TV"}},
                                 {{"id", 102}, {"label", "Listen to Music"}}});
  std::string current = kOff;
  int failCode = 0;     // set: every call fails with this code, given as text
  bool silent = false;  // set: calls go unanswered
  bool refuse = false;  // set: dials fail
  int pings = 0;
  std::vector<json> frames;
  std::vector<std::string> urls;
  std::vector<ws::Headers> dialHeaders;
  std::vector<std::shared_ptr<hubStream>> streams;

 private:
  // The Conn owns its stream; the hub keeps it too, to push and drop.
  class shared final : public platform::Stream {
   public:
    explicit shared(std::shared_ptr<hubStream> s) : s_(std::move(s)) {}
    platform::Result<std::size_t> Read(const platform::Context& c, std::span<std::uint8_t> b) override {
      return s_->Read(c, b);
    }
    platform::Result<std::size_t> Write(const platform::Context& c, std::span<const std::uint8_t> d) override {
      return s_->Write(c, d);
    }
    platform::Result<void> Close() override { return s_->Close(); }

   private:
    std::shared_ptr<hubStream> s_;
  };
  // Declared last, so it is destroyed first, while the fields its handler uses still exist.
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

inline platform::Result<std::size_t> hubStream::Write(const platform::Context&, std::span<const std::uint8_t> data) {
  std::vector<std::string> texts;
  bool ping = false;
  {
    std::lock_guard lk(mu_);
    if (closed_) return platform::Fail(platform::Error("fake hub: closed"));
    // A write may carry part of a request or frame, or several, so bytes gather here and only
    // whole ones are taken off.
    out_.append(data.begin(), data.end());
    if (!handshaken_) {
      const auto end = out_.find("\r\n\r\n");
      if (end == std::string::npos) return data.size();
      const auto at = out_.find("Sec-WebSocket-Key: ");
      // 19 is the length of "Sec-WebSocket-Key: "; the key runs from there to the end of its line.
      const std::string key = out_.substr(at + 19, out_.find("\r\n", at) - at - 19);
      in_ += "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + ws::Accept(key) + "\r\n\r\n";
      out_.erase(0, end + 4);
      handshaken_ = true;
      cv_.notify_all();
    }
    // Whole masked client frames.
    for (;;) {
      if (out_.size() < 2) break;
      const std::uint8_t op = static_cast<std::uint8_t>(out_[0]) & 0x0f;
      // The low 7 bits are the length, or 126 or 127 when it follows in the next 2 or 8 bytes; at
      // ends up at the 4-byte mask. A 300-byte text has 126, 1, 44, its mask at offset 4 and 308
      // bytes in all.
      std::size_t n = static_cast<std::uint8_t>(out_[1]) & 0x7f, at = 2;
      if (n == 126) {
        if (out_.size() < 4) break;
        n = static_cast<std::uint8_t>(out_[2]) << 8 | static_cast<std::uint8_t>(out_[3]);
        at = 4;
      } else if (n == 127) {
        if (out_.size() < 10) break;
        n = 0;
        for (int i = 2; i < 10; ++i) n = n << 8 | static_cast<std::uint8_t>(out_[i]);
        at = 10;
      }
      if (out_.size() < at + 4 + n) break;
      std::string p = out_.substr(at + 4, n);
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(p[i] ^ out_[at + i % 4]);
      out_.erase(0, at + 4 + n);
      if (op == ws::kText) texts.push_back(p);
      if (op == ws::kPing) {
        ping = true;
        in_ += serverFrame(ws::kPong, p);
        cv_.notify_all();
      }
      if (op == ws::kClose) {
        // Echoes the first two payload bytes, the status code, and ends the stream. Read still
        // delivers this frame, as eof_ counts only once in_ is empty.
        in_ += serverFrame(ws::kClose, p.substr(0, 2));
        eof_ = true;
        cv_.notify_all();
      }
    }
  }
  // Called after mu_ is released: Frame's reply comes back through Push, which locks mu_, usually
  // on this same stream. The answer may therefore be waiting before Write returns.
  if (ping) hub_->NotePing();
  for (const std::string& t : texts) hub_->Frame(t);
  return data.size();
}

}  // namespace brivanta::drivers::harmony::testing
