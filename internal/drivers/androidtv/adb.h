#pragma once
// A small client of the Android Debug Bridge wire protocol that talks
// straight to a TV's debugging daemon over TCP (port 5555 once USB debugging
// is on), with no ADB server in between: it connects, signs in with the
// helper's own RSA key (the TV asks its user to allow that key the first
// time) and runs shell commands one after the other, each giving its output
// and exit status. Wireless debugging's TLS is not spoken: a device that asks
// for it is refused with ErrTLS.
//
//   auto c = adb::Dial(ctx, "192.168.1.20:5555", key, "brivanta-helper", waiting);
//   auto r = (*c)->Shell(ctx, "getprop ro.serialno");   // r->Output, r->Status
//
// Thread-safety: a Conn may be shared; its lock runs streams one at a time.
// Close may be called from any task and ends a blocked stream.
// Lifetime: a Conn owns its TCP connection; a Key is an immutable value.
// Errors: ErrNoAnswer (wrapped with the dial's cause or "it closed the
// connection"), ErrTLS, "adb: unexpected AUTH", "adb: unexpected %08x while
// signing in", "adb: bad packet", "adb: packet of %d bytes", "adb: the
// device refused %q", "adb: %q printed more than %d bytes", "adb: the
// command ended early", "adb: no exit status", "adb: a command must be one
// line", "adb: no key", "adb: not an RSA 2048 key"; the caller's context's
// error whenever it has ended.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"
#include "platform/stream.h"

struct evp_pkey_st;

namespace brivanta::drivers::androidtv::adb {

extern const platform::Error ErrNoAnswer;  // "adb: nothing answers; is debugging on?"
extern const platform::Error ErrTLS;       // "adb: the device asks for wireless debugging's TLS, which isn't supported"

// The command words of the messages this client reads and writes.
inline constexpr std::uint32_t kCNXN = 0x4E584E43;
inline constexpr std::uint32_t kAUTH = 0x48545541;
inline constexpr std::uint32_t kSTLS = 0x534C5453;
inline constexpr std::uint32_t kOPEN = 0x4E45504F;
inline constexpr std::uint32_t kOKAY = 0x59414B4F;
inline constexpr std::uint32_t kWRTE = 0x45545257;
inline constexpr std::uint32_t kCLSE = 0x45534C43;

inline constexpr std::uint32_t kVersion = 0x01000001;
inline constexpr std::uint32_t kMaxPayload = 0x40000;       // announced, and enforced on every message read
inline constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;  // one command's collected output
inline constexpr std::size_t kHeaderSize = 24;
// AUTH's first argument.
inline constexpr std::uint32_t kAuthToken = 1;
inline constexpr std::uint32_t kAuthSignature = 2;
inline constexpr std::uint32_t kAuthPublicKey = 3;

// The helper's RSA 2048 key.
class Key {
 public:
  // A new key from the system's secure random source.
  [[nodiscard]] static platform::Result<Key> Generate();
  // The modulus, 256 bytes big-endian, and the public exponent.
  [[nodiscard]] std::array<std::uint8_t, 256> Modulus() const;
  [[nodiscard]] std::uint32_t Exponent() const;
  // RSASSA-PKCS1-v1_5 over a 20-byte value taken as the SHA-1 digest itself.
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> SignDigest(std::span<const std::uint8_t> digest) const;

  // Takes an RSA 2048 key of OpenSSL's.
  explicit Key(std::shared_ptr<evp_pkey_st> k) : k_(std::move(k)) {}
  [[nodiscard]] evp_pkey_st* raw() const { return k_.get(); }

 private:
  std::shared_ptr<evp_pkey_st> k_;
};

// The key as one PEM block "PRIVATE KEY" (PKCS#8).
[[nodiscard]] std::string KeyPEM(const Key& key);
// The first PEM block of text as a PKCS#8 RSA key of exactly 2048 bits.
[[nodiscard]] platform::Result<Key> ParseKey(std::string_view text);
// The text a TV shows and keeps in its allowed keys: the 524-byte public key
// record (word count, n0inv, modulus, 2^4096 mod N, exponent) in base64, a
// space and name; without the NUL the AUTH message adds.
[[nodiscard]] std::string PublicKey(const Key& key, std::string_view name);

// A message's header as read: command, arguments and payload length.
struct Header {
  std::uint32_t Command = 0;
  std::uint32_t Arg0 = 0;
  std::uint32_t Arg1 = 0;
  std::uint32_t Length = 0;
};

// One message of the protocol.
struct Packet {
  std::uint32_t Command = 0;
  std::uint32_t Arg0 = 0;
  std::uint32_t Arg1 = 0;
  std::vector<std::uint8_t> Data;
};

// The 24-byte header and payload of one message, ready for one write.
[[nodiscard]] std::vector<std::uint8_t> encodePacket(std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                                                     std::span<const std::uint8_t> payload);
// Sends one message in a single write.
[[nodiscard]] platform::Result<void> writePacket(const platform::Context& ctx, platform::Stream& w,
                                                 std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1,
                                                 std::span<const std::uint8_t> payload);
// A header with its magic checked and a length above kMaxPayload refused;
// the checksum is not checked.
[[nodiscard]] platform::Result<Header> decodeHeader(std::span<const std::uint8_t, kHeaderSize> header);
// Reads one message; an end of stream before it begins is platform::ErrEOF.
[[nodiscard]] platform::Result<Packet> readPacket(const platform::Context& ctx, platform::Stream& r);

// Appends n as count little-endian 32-bit words, least significant first,
// from its big-endian bytes (at most 4 * count of them).
void appendWords(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bigEndian, std::size_t count);

// What one shell command gave.
struct ShellOutput {
  std::string Output;
  int Status = 0;
};

// The service that runs command with its error output merged and its exit
// status printed after a marker.
[[nodiscard]] std::string shellService(std::string_view command);
// The command's output and status from what the service printed.
[[nodiscard]] platform::Result<ShellOutput> shellResult(std::string_view printed);

// Called once the public key has been sent and the TV asks its user.
using Waiting = std::function<void()>;

class Conn {
 public:
  // Signs in over an open connection; the connection is closed on failure.
  [[nodiscard]] static platform::Result<std::unique_ptr<Conn>> Handshake(const platform::Context& ctx,
                                                                        std::unique_ptr<platform::net::Conn> c,
                                                                        const Key& key, std::string_view name,
                                                                        const Waiting& waiting);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one shell command, one line of text. A non-zero status is no
  // error here.
  [[nodiscard]] platform::Result<ShellOutput> Shell(const platform::Context& ctx, std::string_view command);
  platform::Result<void> Close();
  // The device's CNXN payload without its trailing NULs; not interpreted.
  const std::string& Banner() const { return banner_; }

 private:
  explicit Conn(std::unique_ptr<platform::net::Conn> c) : c_(std::move(c)) {}
  // The bytes one stream of service collected.
  platform::Result<std::string> run(const platform::Context& ctx, std::string_view service);
  // The context's error once it has ended, else e.
  static platform::Error err(const platform::Context& ctx, platform::Error e);

  // Fixed after construction.
  std::unique_ptr<platform::net::Conn> c_;
  std::string banner_;
  // Guarded by mu_, held for a whole stream.
  std::mutex mu_;
  std::uint32_t next_ = 1;
};

// Connects to address ("host:port") within 5 s and signs in.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> Dial(const platform::Context& ctx, std::string_view address,
                                                          const Key& key, std::string_view name,
                                                          const Waiting& waiting);

}  // namespace brivanta::drivers::androidtv::adb
