#include "internal/drivers/broadlink/testing/emulator.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/context.h"
#include "platform/hex.h"

namespace brivanta::drivers::broadlink::testing {

using platform::Result;

namespace {

constexpr std::size_t kHeaderBytes = 56;
// "Nothing heard yet", as a device answers a check before a button.
constexpr std::int16_t kNothingHeard = -5;

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(le16(b, at)) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16;
}
void append16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append32(Bytes& b, std::uint32_t v) {
  append16(b, static_cast<std::uint16_t>(v));
  append16(b, static_cast<std::uint16_t>(v >> 16));
}
std::uint16_t sum16(std::span<const std::uint8_t> b) {
  std::uint32_t s = 0xbeaf;
  for (std::uint8_t x : b) s += x;
  return static_cast<std::uint16_t>(s);
}

}  // namespace

Bytes Hex(std::string_view h) { return platform::HexDecode(h).value(); }

Emulator::Emulator(EmulatedDevice d) : d_(std::move(d)), sensors_(d_.Sensors) {
  // A session key of the device's own, unlike the default one.
  for (std::uint8_t i = 0; i < 16; ++i) session_.push_back(static_cast<std::uint8_t>(0xa0 + i));
}

Bytes Emulator::reply(std::span<const std::uint8_t> request, std::int16_t error, std::span<const std::uint8_t> payload,
                      std::span<const std::uint8_t> key) const {
  Bytes out(request.begin(), request.begin() + kHeaderBytes);
  out[32] = out[33] = 0;
  out[34] = static_cast<std::uint8_t>(error);
  out[35] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(error) >> 8);
  Bytes padded(payload.begin(), payload.end());
  padded.resize((padded.size() + 15) / 16 * 16, 0);
  if (auto sealed = crypt(key, padded, platform::Direction::kEncrypt)) out.insert(out.end(), sealed->begin(), sealed->end());
  const std::uint16_t sum = sum16(out);
  out[32] = static_cast<std::uint8_t>(sum);
  out[33] = static_cast<std::uint8_t>(sum >> 8);
  return out;
}

std::optional<Bytes> Emulator::Answer(std::span<const std::uint8_t> request) {
  std::lock_guard lk(mu_);
  ++requests_;
  cv_.notify_all();
  if (silent_) return std::nullopt;
  if (request.size() == 48 && request[38] == 6) {
    Bytes out(128, 0);
    out[52] = static_cast<std::uint8_t>(d_.Type);
    out[53] = static_cast<std::uint8_t>(d_.Type >> 8);
    if (auto mac = platform::HexDecode(d_.MAC); mac && mac->size() == 6) {
      for (std::size_t i = 0; i < 6; ++i) out[58 + i] = (*mac)[5 - i];
    }
    std::copy_n(d_.Name.begin(), std::min<std::size_t>(d_.Name.size(), 60), out.begin() + 64);
    out[127] = d_.Locked ? 1 : 0;
    return out;
  }
  if (request.size() < kHeaderBytes || request[0] != 0x5a || (request.size() - kHeaderBytes) % 16 != 0) {
    return std::nullopt;
  }
  const std::uint16_t command = le16(request, 38);
  if (command == kCommandAuth) {
    auto plain = crypt(defaultKey(), request.subspan(kHeaderBytes), platform::Direction::kDecrypt);
    if (!plain || plain->size() < 80) return std::nullopt;
    if (refuseAuth_ != 0) return reply(request, refuseAuth_, {}, defaultKey());
    ++auths_;
    ++id_;
    Bytes payload;
    append32(payload, id_);
    payload.insert(payload.end(), session_.begin(), session_.end());
    return reply(request, 0, payload, defaultKey());
  }
  if (command != kCommandRemote || le32(request, 48) != id_) return std::nullopt;
  auto plain = crypt(session_, request.subspan(kHeaderBytes), platform::Direction::kDecrypt);
  if (!plain) return std::nullopt;
  return remoteLocked(request, *plain);
}

std::optional<Bytes> Emulator::remoteLocked(std::span<const std::uint8_t> request, const Bytes& plain) {
  const bool newer = d_.Type >= kNewerFamily;
  const std::size_t at = newer ? 2 : 0;
  if (plain.size() < at + 4) return std::nullopt;
  const std::uint32_t code = le32(plain, at);
  Bytes data;
  if (newer) {
    const std::size_t n = le16(plain, 0);
    if (n < 4 || n + 2 > plain.size()) return std::nullopt;
    data.assign(plain.begin() + 6, plain.begin() + static_cast<std::ptrdiff_t>(n + 2));
  } else {
    // The older family carries no length: the padding is taken off.
    data.assign(plain.begin() + 4, plain.end());
    while (!data.empty() && data.back() == 0) data.pop_back();
  }
  if (failError_ != 0 && code == failCode_) return reply(request, failError_, {}, session_);
  std::int16_t error = 0;
  Bytes result;
  switch (code) {
    case kSendCode:
      if (!d_.Refused.empty() && data == d_.Refused) {
        if (d_.OnEvent) d_.OnEvent("refused", data);
        error = -5;
        break;
      }
      if (d_.OnEvent) d_.OnEvent("sent", data);
      sent_.push_back(std::move(data));
      cv_.notify_all();
      break;
    case kEnterLearning:
      if (d_.OnEvent) d_.OnEvent("learning", {});
      learning_ = true;
      checks_ = 0;
      heard_.reset();
      break;
    case kCheckData:
      if (learning_ && !heard_ && d_.LearnAfter >= 0 && checks_++ >= d_.LearnAfter) heard_ = d_.LearnCode;
      if (learning_ && heard_) {
        result = std::move(*heard_);
        heard_.reset();
        learning_ = false;
      } else {
        error = kNothingHeard;
      }
      break;
    case kReadSensors:
    case kReadSensorsNewer:
      result = sensors_;
      if (!newer && result.size() > 2) result.resize(2);
      break;
    default:
      error = -3;
  }
  Bytes payload;
  if (newer) append16(payload, static_cast<std::uint16_t>(result.size() + 4));
  append32(payload, code);
  payload.insert(payload.end(), result.begin(), result.end());
  return reply(request, error, error == 0 ? std::span<const std::uint8_t>(payload) : std::span<const std::uint8_t>(),
               session_);
}

broadlink::Exchange Emulator::Exchange() {
  return [this](const platform::Context&, std::span<const std::uint8_t> request) -> Result<Bytes> {
    auto a = Answer(request);
    if (!a) return platform::Fail("emulator: no answer");
    return std::move(*a);
  };
}

void Emulator::Press(Bytes code) {
  std::lock_guard lk(mu_);
  if (learning_) heard_ = std::move(code);
}

void Emulator::Silence(bool on) {
  std::lock_guard lk(mu_);
  silent_ = on;
}

void Emulator::Fail(std::uint32_t remoteCode, std::int16_t error) {
  std::lock_guard lk(mu_);
  failCode_ = remoteCode;
  failError_ = error;
}

void Emulator::RefuseAuth(std::int16_t error) {
  std::lock_guard lk(mu_);
  refuseAuth_ = error;
}

void Emulator::SetSensors(std::vector<std::uint8_t> b) {
  std::lock_guard lk(mu_);
  sensors_ = std::move(b);
}

std::vector<Bytes> Emulator::Sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

int Emulator::Auths() const {
  std::lock_guard lk(mu_);
  return auths_;
}

int Emulator::Requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

bool Emulator::WaitForSent(std::size_t n) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return sent_.size() >= n; });
}

bool Emulator::WaitForRequests(int n) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return requests_ >= n; });
}

Result<std::unique_ptr<platform::net::AnswerServer>> Serve(Emulator& e, const platform::net::Addr& at) {
  return platform::net::AnswerServer::Listen(at, [&e](std::span<const std::uint8_t> request) {
    std::vector<Bytes> out;
    if (auto a = e.Answer(request)) out.push_back(std::move(*a));
    return out;
  });
}

}  // namespace brivanta::drivers::broadlink::testing
