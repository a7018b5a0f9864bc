/*
 * Builds, sends and reads the blaster's datagrams. A command goes through rm, which takes the
 * lock, authenticates if no session key is held, and frames the remote code; roundTripLocked then
 * has packetLocked seal it, passes it to the Exchange and decrypts the reply. The Locked methods
 * expect mu_ to be held already and must not call the public ones, which take it again. The lock
 * stays held while waiting for the device, so other commands on the same Client wait too. The
 * hello uses none of this: it goes out in the clear and needs no Client.
 */
#include "internal/drivers/broadlink/protocol.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/hex.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/net/udp.h"
#include "platform/strings.h"

namespace brivanta::drivers::broadlink {

using platform::Context;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// The family's fixed AES-128 key, used for the handshake and whenever no
// session key is held, and the initialisation vector of every packet under
// either key. Every device of the family expects exactly these.
constexpr std::uint8_t kDefaultKey[16] = {0x09, 0x76, 0x28, 0x34, 0x3f, 0xe9, 0x9e, 0x23,
                                          0x76, 0x5c, 0x15, 0x13, 0xac, 0xcf, 0x8b, 0x02};
constexpr std::uint8_t kIV[16] = {0x56, 0x2e, 0x17, 0x99, 0x6d, 0x09, 0x3d, 0x28,
                                  0xdd, 0xb3, 0xba, 0x69, 0x5a, 0x2e, 0x6f, 0x58};

constexpr std::uint8_t kPreamble[8] = {0x5a, 0xa5, 0xaa, 0x55, 0x5a, 0xa5, 0xaa, 0x55};
constexpr std::size_t kHeader = 56;
constexpr std::size_t kHelloSize = 48;
constexpr std::size_t kHelloAnswer = 64;

// The wire is little-endian: 0x1234 is stored as 34 12. These four helpers don't check bounds, so
// callers size the buffer or check the answer's length first.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t get32(std::span<const std::uint8_t> b, std::size_t at) {
  // Widened before shifting: a plain uint8_t would be promoted to int, and a top byte of 0x80 or
  // more would shift into the sign bit.
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// 0xBEAF plus the sum of the bytes, modulo 65536.
std::uint16_t checksum(std::span<const std::uint8_t> b) {
  // No bytes give 0xBEAF, and 01 02 gives 0xBEB2. Zero bytes add nothing, which the callers rely
  // on when they sum a packet whose checksum field is still empty.
  std::uint32_t sum = 0xbeaf;
  for (std::uint8_t x : b) sum += x;
  return static_cast<std::uint16_t>(sum);
}

// A timer's flag, shared with the timer's function, which may still run
// after the exchange that armed it has returned.
struct expiry {
  std::atomic<bool> set{false};
};

Result<Bytes> exchangeAt(const Context& ctx, const std::string& address, platform::Clock& clock,
                         std::span<const std::uint8_t> request) {
  // Only a literal IP address with a port is accepted; no name is looked up.
  const auto to = platform::net::Addr::Parse(address);
  if (!to) return Fail(Errorf("dial udp {}: not an IP address and port", address));
  auto [call, cancel] = platform::WithCancel(ctx);
  const auto expired = std::make_shared<expiry>();
  platform::Clock::Timer timer = clock.AfterFunc(kExchangeWait, [expired, cancel] {
    // The flag is set before the cancel, so that a read woken by the cancel already finds it set
    // and reports a time-out.
    expired->set = true;
    cancel();
  });
  struct release {
    platform::CancelFunc& f;
    ~release() { f(); }
  } released{cancel};
  // Picks the error to show. The caller's own end comes first, then the exchange's time-out, which
  // would otherwise look like a plain cancellation, and only then the socket's error.
  auto failed = [&](const platform::Error& err) -> std::unexpected<platform::Error> {
    if (auto e = ctx.Err()) return Fail(*e);
    if (expired->set) return Fail(platform::ErrDeadlineExceeded);
    return Fail(err);
  };

  // The socket has to be of the same family as the device's address. Port 0 lets the system choose
  // a free local port.
  const platform::net::IP any = to->ip.Is4() ? platform::net::IP::V4Any() : platform::net::IP::V6Any();
  auto conn = platform::net::UDPConn::Listen(platform::net::Addr{any, 0});
  if (!conn) return failed(conn.error());
  // Tied to the device, so an address that refuses the port fails at once
  // instead of waiting out the exchange.
  if (auto tied = (*conn)->Connect(*to); !tied) return failed(tied.error());
  if (auto w = (*conn)->WriteTo(call, request, *to); !w) return failed(w.error());
  Bytes buf(kAnswerBuffer);
  // Skipped datagrams don't extend the wait: the one timer covers the whole exchange. The buffer
  // is cut only just before returning, so each read has its full size.
  for (;;) {
    auto got = (*conn)->ReadFrom(call, buf);
    if (!got) return failed(got.error());
    // Only the device's answer counts (the connected socket already keeps
    // to it; an IPv4 device answers an IPv6 socket in mapped form).
    if (got->from.ip.Unmap() != to->ip.Unmap() || got->from.port != to->port) continue;
    buf.resize(got->size);
    return buf;
  }
}

}  // namespace

std::string DeviceError::Error() const {
  if (Code == -1) return "broadlink: the device refused the handshake (unlock it in the Broadlink app)";
  return fmt::format("broadlink: the device answered error {}", Code);
}

// The error carries the struct as well as the text, which lets rm read the code back with
// platform::As.
platform::Error DeviceError::err() const { return platform::Error::WithValue(Error(), *this); }

Exchange udpExchange(const std::string& address, platform::Clock* clock) {
  platform::Clock* c = clock != nullptr ? clock : &platform::SystemClock();
  return [address, c](const Context& ctx, std::span<const std::uint8_t> request) {
    return exchangeAt(ctx, address, *c, request);
  };
}

Exchange UDP(const std::string& host, platform::Clock* clock) {
  return udpExchange(platform::net::JoinHostPort(host, kPort), clock);
}

std::span<const std::uint8_t> defaultKey() { return kDefaultKey; }

Result<Bytes> crypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, platform::Direction d) {
  // There is no padding here, so packetLocked pads before it encrypts. An answer of 20 payload
  // bytes, for example, is refused.
  if (data.size() % 16 != 0) return Fail(Errorf("broadlink: {} bytes isn't whole AES blocks", data.size()));
  return platform::AesCbc(d, key, kIV, data);
}

Bytes helloPacket(std::chrono::system_clock::time_point t, const platform::Location& zone) {
  using namespace std::chrono;
  const seconds offset = platform::OffsetAt(zone, t);
  // Adding the offset first makes the day and time below local ones: 23:30 UTC at +2 h becomes
  // 01:30 on the next day.
  const auto local = floor<seconds>(t) + offset;
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> tod(local - day);
  Bytes b(kHelloSize, 0);
  // Whole hours, cut toward zero: +5:30 is 19800 s and gives 5. A negative offset goes out in
  // two's complement, so -5 becomes 0xFFFFFFFB.
  put32(b, 8, static_cast<std::uint32_t>(static_cast<std::int32_t>(offset.count() / 3600)));
  const int y = static_cast<int>(ymd.year());
  put16(b, 12, static_cast<std::uint16_t>(y));
  b[14] = static_cast<std::uint8_t>(tod.minutes().count());
  b[15] = static_cast<std::uint8_t>(tod.hours().count());
  b[16] = static_cast<std::uint8_t>(y % 100);
  // Monday is 1 and Sunday 7.
  b[17] = static_cast<std::uint8_t>(weekday(day).iso_encoding());
  b[18] = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
  b[19] = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
  b[38] = 6;
  // Must stay after all other fields, since it sums the whole packet with its own two bytes still
  // zero.
  put16(b, 32, checksum(b));
  return b;
}

Result<HelloInfo> parseHello(std::span<const std::uint8_t> answer) {
  // This check covers every fixed offset read below, up to byte 63.
  if (answer.size() < kHelloAnswer) return Fail(Errorf("broadlink: hello answer of {} bytes", answer.size()));
  HelloInfo h;
  h.Type = get16(answer, 52);
  Bytes mac(answer.begin() + 58, answer.begin() + 64);
  // The MAC arrives with its lowest byte first: b3 a2 c1 34 ea 34 becomes 34ea34c1a2b3.
  std::reverse(mac.begin(), mac.end());
  h.MAC = platform::HexEncode(mac);
  const auto name = answer.subspan(kHelloAnswer);
  const auto end = std::find(name.begin(), name.end(), std::uint8_t{0});
  h.Name = platform::TrimSpace(std::string(name.begin(), end));
  // An answer too short to hold the flag counts as not locked.
  h.Locked = answer.size() >= 128 && answer[127] != 0;
  return h;
}

Result<HelloInfo> Hello(const Context& ctx, const Exchange& send, const LocalTime& now) {
  platform::Clock& clock = now.Clock != nullptr ? *now.Clock : platform::SystemClock();
  const Bytes request = helloPacket(clock.Wall(), now.Zone);
  auto answer = send(ctx, request);
  if (!answer) return Fail(answer.error());
  return parseHello(*answer);
}

Client::Client(Exchange send, std::uint16_t type, std::string mac)
    : Send(std::move(send)), Type(type), MAC(std::move(mac)) {}

bool Client::TEST_hasSession() {
  std::lock_guard lk(mu_);
  return !key_.empty();
}

Result<Bytes> Client::packet(std::uint16_t command, std::span<const std::uint8_t> payload) {
  std::lock_guard lk(mu_);
  return packetLocked(command, payload);
}

std::span<const std::uint8_t> Client::keyLocked() const {
  // The span points into key_, so it is valid only under the lock and until the key changes.
  return key_.empty() ? defaultKey() : std::span<const std::uint8_t>(key_);
}

Result<Bytes> Client::packetLocked(std::uint16_t command, std::span<const std::uint8_t> payload) {
  // Keeps the counter between 0x8000 and 0xFFFF: the first packet has 0x8001, and 0xFFFF is
  // followed by 0x8000.
  count_ = static_cast<std::uint16_t>((count_ + 1) | 0x8000);
  Bytes b(kHeader, 0);
  std::copy(std::begin(kPreamble), std::end(kPreamble), b.begin());
  put16(b, 36, Type);
  put16(b, 38, command);
  put16(b, 40, count_);
  // Written lowest byte first, the reverse of the text. If MAC isn't six bytes of hex, the field
  // stays zero and the packet is built all the same.
  if (auto mac = platform::HexDecode(MAC); mac && mac->size() == 6) {
    for (std::size_t i = 0; i < 6; ++i) b[42 + i] = (*mac)[5 - i];
  }
  put32(b, 48, id_);
  // Taken over the plain payload, before encryption. The zero padding added next would not change
  // the sum.
  put16(b, 52, checksum(payload));
  Bytes padded(payload.begin(), payload.end());
  // Rounds up to whole blocks: 4 bytes become 16, 20 become 32, and 80 stay 80.
  padded.resize((payload.size() + 15) / 16 * 16, 0);
  auto sealed = crypt(keyLocked(), padded, platform::Direction::kEncrypt);
  if (!sealed) return Fail(sealed.error());
  b.insert(b.end(), sealed->begin(), sealed->end());
  // Comes last because it covers the header and the encrypted payload, with its own field still
  // zero.
  put16(b, 32, checksum(b));
  return b;
}

Result<Bytes> Client::roundTripLocked(const Context& ctx, std::uint16_t command,
                                      std::span<const std::uint8_t> payload) {
  auto request = packetLocked(command, payload);
  if (!request) return Fail(request.error());
  auto answer = Send(ctx, *request);
  if (!answer) return Fail(answer.error());
  if (answer->size() < kHeader) return Fail(Errorf("broadlink: answer of {} bytes", answer->size()));
  // The code is signed, so 0xFFFB is -5. It is checked before decrypting, so a refusal is reported
  // as the device's error whatever follows the header.
  if (const auto code = static_cast<std::int16_t>(get16(*answer, 34)); code != 0) {
    return Fail(DeviceError{code}.err());
  }
  return crypt(keyLocked(), std::span(*answer).subspan(kHeader), platform::Direction::kDecrypt);
}

Result<void> Client::authLocked(const Context& ctx) {
  // Dropping the old session first makes the handshake go out under the default key with ID 0, and
  // its reply is decrypted with that key too. If the handshake fails, no session is left and the
  // next rm tries again.
  key_.clear();
  id_ = 0;
  Bytes payload(80, 0);
  std::fill(payload.begin() + 4, payload.begin() + 20, 0x31);
  payload[30] = 1;
  payload[45] = 1;
  const std::string_view name = "Test 1";
  std::copy(name.begin(), name.end(), payload.begin() + 48);
  auto answer = roundTripLocked(ctx, kCommandAuth, payload);
  if (!answer) return Fail(answer.error());
  // Four bytes of ID and sixteen of key. Both are stored only after this check, so a short answer
  // leaves no half-made session.
  if (answer->size() < 20) return Fail("broadlink: short handshake answer");
  id_ = get32(*answer, 0);
  key_.assign(answer->begin() + 4, answer->begin() + 20);
  return {};
}

Result<void> Client::Auth(const Context& ctx) {
  std::lock_guard lk(mu_);
  return authLocked(ctx);
}

Result<Bytes> Client::rm(const Context& ctx, std::uint32_t code, std::span<const std::uint8_t> data) {
  std::lock_guard lk(mu_);
  if (key_.empty()) {
    if (auto a = authLocked(ctx); !a) return Fail(a.error());
  }
  Bytes payload;
  if (newer()) {
    // The length counts the four bytes of the code and the data, but not itself: three data bytes
    // give 7. It lets the receiver tell the data from the padding.
    payload.resize(2);
    put16(payload, 0, static_cast<std::uint16_t>(data.size() + 4));
  }
  const std::size_t at = payload.size();
  payload.resize(at + 4);
  put32(payload, at, code);
  payload.insert(payload.end(), data.begin(), data.end());
  auto result = roundTripLocked(ctx, kCommandRemote, payload);
  if (!result) {
    // A device that still knows the session answers its own errors; the
    // session itself is gone after a silence, a garbled answer, or one of
    // the codes that mean the device forgot it.
    const DeviceError* d = platform::As<DeviceError>(result.error());
    // An error such as -5 keeps the session. The failed command is not repeated here; the next one
    // makes a new handshake if the key was dropped.
    if (d == nullptr || d->Code == -1 || d->Code == -2 || d->Code == -7) key_.clear();
    return Fail(result.error());
  }
  const Bytes& r = *result;
  if (!newer()) {
    if (r.size() < 4) return Fail("broadlink: short answer");
    // This family sends no length, so the result runs to the end of the last block and may include
    // padding.
    return Bytes(r.begin() + 4, r.end());
  }
  if (r.size() < 6) return Fail("broadlink: short answer");
  const std::size_t length = get16(r, 0);
  // A length below 4 couldn't even hold the code and would put the end of the copy before its
  // start. A length of 8 needs 10 bytes and returns the 4 from byte 6 on.
  if (length < 4 || r.size() < length + 2) {
    return Fail(Errorf("broadlink: answer says {} bytes of {}", length + 2, r.size()));
  }
  return Bytes(r.begin() + 6, r.begin() + static_cast<std::ptrdiff_t>(length + 2));
}

Result<void> Client::SendCode(const Context& ctx, std::span<const std::uint8_t> code) {
  auto r = rm(ctx, kSendCode, code);
  if (!r) return Fail(r.error());
  return {};
}

Result<void> Client::EnterLearning(const Context& ctx) {
  auto r = rm(ctx, kEnterLearning, {});
  if (!r) return Fail(r.error());
  return {};
}

Result<Bytes> Client::CheckData(const Context& ctx) { return rm(ctx, kCheckData, {}); }

Result<Client::Reading> Client::Sensors(const Context& ctx) {
  // The two families use different codes for the sensors, and rm frames each in its own way.
  auto r = rm(ctx, newer() ? kReadSensorsNewer : kReadSensors, {});
  if (!r) return Fail(r.error());
  const Bytes& b = *r;
  if (!newer()) {
    if (b.size() < 2) return Fail("broadlink: short sensor answer");
    // The second byte is tenths here but hundredths in the newer family: 22.5 is 22 and 5 here, 22
    // and 50 there.
    return Reading{.Temperature = b[0] + b[1] / 10.0, .Humidity = -1};
  }
  if (b.size() < 4) return Fail("broadlink: short sensor answer");
  return Reading{.Temperature = b[0] + b[1] / 100.0, .Humidity = b[2] + b[3] / 100.0};
}

}  // namespace brivanta::drivers::broadlink
