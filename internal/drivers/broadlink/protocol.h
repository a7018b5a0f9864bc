#pragma once
// The local protocol of Broadlink RM infrared and radio blasters: one UDP
// datagram out to the device's port 80 and one back. A plain 48-byte hello
// names the device; every other packet carries a payload encrypted with
// AES-128-CBC, under the family's fixed key until an authentication hands
// out a session key. On top of that sit the remote's commands: send a code,
// learn one, fetch it, read the sensors.
//
//   broadlink::Client c(broadlink::UDP("192.168.1.30"), 0x2737, "34ea34c1a2b3");
//   if (auto r = c.SendCode(ctx, code); !r) ...   // authenticates first
//
// Thread-safety: a Client's commands may run on any task; one lock makes an
// authentication, or a command with its reply, a single exchange, so a
// session key is never replaced in the middle of a command. Hello and the
// pure codecs keep no state.
// Lifetime: the clock an exchange or a hello is given must outlive it.
// Errors: every error starts with "broadlink: " ("broadlink: answer of 12
// bytes", "broadlink: short answer", "broadlink: the device answered error
// -5", ...) except those of the sockets, the cipher and the context, passed
// on as they are. A device's own error code is a DeviceError, found with
// platform::As<DeviceError>.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/cipher.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/tz.h"

namespace brivanta::drivers::broadlink {

using Bytes = std::vector<std::uint8_t>;

// One request datagram out, one reply datagram back.
using Exchange = std::function<platform::Result<Bytes>(const platform::Context&, std::span<const std::uint8_t>)>;

// The device's port, how long one exchange may take and the most of an
// answer that is read.
inline constexpr std::uint16_t kPort = 80;
inline constexpr std::chrono::seconds kExchangeWait{5};
inline constexpr std::size_t kAnswerBuffer = 2048;

// Types from this one up are the newer family (RM4 and later): remote
// commands carry a length, and the sensors include humidity.
inline constexpr std::uint16_t kNewerFamily = 0x5000;

// The commands of the packet header.
inline constexpr std::uint16_t kCommandAuth = 0x65;
inline constexpr std::uint16_t kCommandRemote = 0x6A;

// The remote codes of command 0x6A.
inline constexpr std::uint32_t kReadSensors = 1;
inline constexpr std::uint32_t kSendCode = 2;
inline constexpr std::uint32_t kEnterLearning = 3;
inline constexpr std::uint32_t kCheckData = 4;
inline constexpr std::uint32_t kReadSensorsNewer = 0x24;

// The error code a device put in its answer.
struct DeviceError {
  std::int16_t Code = 0;
  // "broadlink: the device refused the handshake (unlock it in the Broadlink
  // app)" for -1, else "broadlink: the device answered error <code>".
  [[nodiscard]] std::string Error() const;
  // The error value carrying this code.
  [[nodiscard]] platform::Error err() const;
};

// The exchange the program uses: for each request a socket of its own aimed
// at host's port 80 (an IPv6 host in brackets), the request as one
// datagram, the first datagram back from the device (at most 2048 bytes),
// within 5 s on clock (null: the system's) or the caller's end, whichever
// comes first. A time-out gives platform::ErrDeadlineExceeded.
[[nodiscard]] Exchange UDP(const std::string& host, platform::Clock* clock = nullptr);
// The same exchange aimed at address ("host:port"), for tests that can't
// take port 80.
[[nodiscard]] Exchange udpExchange(const std::string& address, platform::Clock* clock = nullptr);

// The family's fixed key, which the handshake and every packet without a
// session use.
[[nodiscard]] std::span<const std::uint8_t> defaultKey();

// AES-128-CBC with the family's fixed initialisation vector.
// Errors: "broadlink: <n> bytes isn't whole AES blocks"; the cipher's for a
// key it refuses.
[[nodiscard]] platform::Result<Bytes> crypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                            platform::Direction d);

// The 48-byte hello request made at wall time t, read in zone.
[[nodiscard]] Bytes helloPacket(std::chrono::system_clock::time_point t, const platform::Location& zone);

// What a hello answer says of the device.
struct HelloInfo {
  std::uint16_t Type = 0;
  std::string MAC;   // 12 lower-case hex digits, most significant byte first
  std::string Name;  // up to the first zero byte, trimmed
  bool Locked = false;
  friend bool operator==(const HelloInfo&, const HelloInfo&) = default;
};

// Errors: "broadlink: hello answer of <n> bytes" below 64 bytes.
[[nodiscard]] platform::Result<HelloInfo> parseHello(std::span<const std::uint8_t> answer);

// Where a hello's date and time come from: clock's wall time (null: the
// system's) in zone (default: the system's local zone).
struct LocalTime {
  platform::Clock* Clock = nullptr;
  platform::Location Zone;
};

// Sends a hello of now through send and reads the answer.
// Errors: the exchange's unchanged, parseHello's.
[[nodiscard]] platform::Result<HelloInfo> Hello(const platform::Context& ctx, const Exchange& send,
                                                const LocalTime& now = {});

class Client {
 public:
  Client(Exchange send, std::uint16_t type, std::string mac);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Fixed after construction.
  const Exchange Send;
  const std::uint16_t Type;
  const std::string MAC;  // 12 hex digits, most significant byte first

  // A new session under the default key: the device's connection ID and
  // session key replace the old ones.
  // Errors: "broadlink: short handshake answer", the exchange's, a
  // DeviceError (-1 is the refusal of a locked device).
  [[nodiscard]] platform::Result<void> Auth(const platform::Context& ctx);
  // Remote code 2 with the code's bytes.
  [[nodiscard]] platform::Result<void> SendCode(const platform::Context& ctx, std::span<const std::uint8_t> code);
  // Remote code 3.
  [[nodiscard]] platform::Result<void> EnterLearning(const platform::Context& ctx);
  // Remote code 4: the learned code; a DeviceError while nothing was heard.
  [[nodiscard]] platform::Result<Bytes> CheckData(const platform::Context& ctx);
  // The temperature in °C and the relative humidity in percent (-1 for
  // the older family, which has none).
  // Errors: "broadlink: short sensor answer", rm's.
  struct Reading {
    double Temperature = 0;
    double Humidity = -1;
  };
  [[nodiscard]] platform::Result<Reading> Sensors(const platform::Context& ctx);

  // One remote command and its result, authenticating first when no
  // session is held; a failed exchange drops the session unless the device
  // answered an error other than -1, -2 or -7.
  // Errors: "broadlink: short answer", "broadlink: answer says <n> bytes of
  // <m>", roundTrip's, auth's.
  [[nodiscard]] platform::Result<Bytes> rm(const platform::Context& ctx, std::uint32_t code,
                                           std::span<const std::uint8_t> data);

  // The request bytes of a command under the key in use; advances the
  // counter.
  [[nodiscard]] platform::Result<Bytes> packet(std::uint16_t command, std::span<const std::uint8_t> payload);
  // Whether a session key is held.
  [[nodiscard]] bool TEST_hasSession();

 private:
  [[nodiscard]] bool newer() const { return Type >= kNewerFamily; }
  // The session key, or the default one without a session.
  [[nodiscard]] std::span<const std::uint8_t> keyLocked() const;
  [[nodiscard]] platform::Result<Bytes> packetLocked(std::uint16_t command, std::span<const std::uint8_t> payload);
  [[nodiscard]] platform::Result<Bytes> roundTripLocked(const platform::Context& ctx, std::uint16_t command,
                                                        std::span<const std::uint8_t> payload);
  [[nodiscard]] platform::Result<void> authLocked(const platform::Context& ctx);

  std::mutex mu_;
  // Guarded by mu_.
  Bytes key_;            // the session key; empty: the default key
  std::uint32_t id_ = 0;  // the connection ID of the session
  std::uint16_t count_ = 0;
};

}  // namespace brivanta::drivers::broadlink
