#pragma once
// The transport of the HomeKit Data Stream: the keys derived from a HAP
// session, the encrypted frames, the header-and-message payloads, one
// established connection (Conn) and the Server that prepares streams through
// the data stream transport management service ("129"), accepts the
// controller's TCP connection, checks its hello and hands every later event
// and request to Handle.
//
//   hds::Server srv;
//   srv.Handle = [&](const std::shared_ptr<hds::Conn>& c, const hds::Message& m) { rec.Handle(c, m); };
//   accessory.Services.push_back(srv.Service());
//
// Thread-safety: a Conn may be written from any task (its write lock orders
// the frames) and closed from any task any number of times; only its server's
// reading task reads it. Server's public fields are set before the first
// setup write; its methods may be called from any task. Handle runs on the
// connection's reading task, one message at a time.
// Lifetime: the Server owns its listener, its accepting and connection tasks
// and waits for them when destroyed (Handle and Closed may run until its
// destructor returns); a Conn is shared by whoever sends on it.
// Errors: "hds: header too long", "hds: message too long", "hds: a %d-byte
// frame", "hds: a frame failed to decrypt", "hds: payload cut short",
// "header: <cause>", "message: <cause>", "hds: header or message isn't a
// dictionary", "hds: header without a topic", and the stream's own errors.
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "pellow/hap/characteristic.h"
#include "pellow/hap/service.h"
#include "pellow/hds/value.h"
#include "pellow/secure/chacha.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/tcp.h"
#include "platform/random.h"
#include "platform/stream.h"
#include "platform/task_group.h"

namespace pellow::hds {

using Key = std::array<std::uint8_t, 32>;

// Message kinds.
inline constexpr int kEvent = 1;
inline constexpr int kRequest = 2;
inline constexpr int kResponse = 3;

// The largest payload in either direction, and of a connection's first frame.
inline constexpr std::size_t kMaxPayload = 0xFFFFF;
inline constexpr std::size_t kMaxFirstPayload = 16384;

// One received payload.
struct Message {
  std::string Protocol;  // the header's "protocol"
  std::string Topic;     // its "event", "request" or "response"
  int Type = 0;          // kEvent, kRequest or kResponse
  std::int64_t ID = 0;
  std::int64_t Status = 0;  // responses only
  Dict Body;
};

// The keys of a stream: the accessory seals with Read and opens the
// controller's frames with Write.
struct Keys {
  Key Read{};
  Key Write{};
};

// HKDF-SHA-512 of the session's shared secret over the controller's salt
// followed by the accessory's.
[[nodiscard]] Keys DeriveKeys(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> controllerSalt,
                              std::span<const std::uint8_t> accessorySalt);

// The whole frame carrying payload, sealed under key with that counter.
// Requires: payload is at most 0xFFFFFF bytes.
[[nodiscard]] Bytes Seal(const Key& key, std::uint64_t counter, std::span<const std::uint8_t> payload);

// A frame as read: its 4-byte header and the encrypted payload with its tag.
struct Frame {
  std::array<std::uint8_t, 4> Header{};
  Bytes Sealed;
  // The payload, when key and counter open it.
  [[nodiscard]] std::optional<Bytes> open(const Key& key, std::uint64_t counter) const;
};

// Reads one frame of at most max payload bytes ("hds: a %d-byte frame" for a
// longer one, before its body is read).
[[nodiscard]] platform::Result<Frame> readFrameMax(const platform::Context& ctx, platform::Stream& s,
                                                   std::size_t max);

// The payload of a header and a message (none: an empty dictionary).
[[nodiscard]] platform::Result<Bytes> encode(const Dict& header, const Dict* body);
// The message a payload carries.
[[nodiscard]] platform::Result<Message> decode(std::span<const std::uint8_t> payload);

// The value of the supported transport configuration: TCP only.
[[nodiscard]] Bytes SupportedConfiguration();

// One established data stream.
class Conn {
 public:
  // A stream over s with the keys, counting frames from the counters given.
  Conn(std::string controller, std::shared_ptr<platform::Stream> s, const Key& sendKey, const Key& recvKey,
       std::uint64_t recvCounter = 0);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The pairing identifier of the controller whose session prepared it.
  const std::string Controller;

  [[nodiscard]] platform::Result<void> SendEvent(std::string_view protocol, std::string_view topic, const Dict& body);
  [[nodiscard]] platform::Result<void> SendResponse(std::string_view protocol, std::string_view topic,
                                                    std::int64_t id, std::int64_t status, const Dict& body);
  // Encodes, seals and sends one payload; a failed send closes the Conn.
  [[nodiscard]] platform::Result<void> write(const Dict& header, const Dict& body);
  // The next message; for the reading task only.
  [[nodiscard]] platform::Result<Message> read(const platform::Context& ctx);

  // Ends when the Conn is closed.
  [[nodiscard]] platform::Context Done() const { return done_; }
  void Close();

 private:
  std::shared_ptr<platform::Stream> s_;
  std::unique_ptr<secure::ChaCha20Poly1305> opener_;  // the reading task's only
  std::uint64_t recvCount_;                           // the reading task's only
  std::mutex wmu_;
  // Guarded by wmu_.
  std::unique_ptr<secure::ChaCha20Poly1305> sealer_;
  std::uint64_t sendCount_ = 0;
  platform::Context done_ = platform::Context::Background();
  platform::CancelFunc cancel_;
  std::once_flag closed_;
};

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The listening socket; none: TCP port 0 of every address.
  std::function<platform::Result<std::unique_ptr<platform::net::Listener>>()> Listen;
  // Every event and request after the hello.
  std::function<void(const std::shared_ptr<Conn>&, const Message&)> Handle;
  // An established connection ended.
  std::function<void(const std::shared_ptr<Conn>&)> Closed;
  platform::LogFunc Logf;  // lines begin "hds: "
  // The clock of the pending streams' expiry and the hello's deadline; none:
  // the system clock.
  platform::Clock* Clock = nullptr;
  // The source of the accessory's key salts; none: the secure generator.
  platform::RandomReader Random;

  struct Prepared {
    std::array<std::uint8_t, 32> Salt{};  // the accessory's key salt
    std::uint16_t Port = 0;
  };
  // Expects one connection of that controller within 10 s, opening the
  // listener when there is none.
  [[nodiscard]] platform::Result<Prepared> Prepare(std::string_view controller, std::span<const std::uint8_t> shared,
                                                   std::span<const std::uint8_t> controllerSalt);
  // Serves one accepted connection on the caller's task until it ends.
  void Serve(std::unique_ptr<platform::net::Conn> nc);
  // The write hook of the setup characteristic ("131").
  [[nodiscard]] platform::Result<hap::Input> Setup(const hap::Value& written, const hap::Session& session);
  // The data stream transport management service ("129"); made once.
  [[nodiscard]] std::shared_ptr<hap::Service> Service();
  // Closes the listener and every connection; pending streams stay, for a
  // later Prepare's listener.
  void Close();

  // Whether some pending stream has not expired.
  [[nodiscard]] bool expecting();

 private:
  struct prepared {
    std::string controller;
    Keys keys;
    platform::Clock::Time expires;
  };
  [[nodiscard]] platform::Clock& clock() const { return Clock != nullptr ? *Clock : platform::SystemClock(); }
  void accept(const std::shared_ptr<platform::net::Listener>& ln);
  void serve(const std::shared_ptr<platform::net::Conn>& nc);
  void logf(const std::string& line) const;

  std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<platform::net::Listener> ln_;
  std::uint16_t port_ = 0;
  std::list<prepared> pending_;
  std::set<std::shared_ptr<Conn>> conns_;
  std::uint64_t closes_ = 0;  // how many times Close ran
  std::shared_ptr<hap::Service> svc_;

  // Ends with the server: every read and accept of its tasks watches it.
  platform::Context life_ = platform::Context::Background();
  platform::CancelFunc stop_;

  platform::TaskGroup tasks_;  // last member
};

}  // namespace pellow::hds
