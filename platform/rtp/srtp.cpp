#include "platform/rtp/srtp.h"

#include <srtp2/srtp.h>

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/core.h>

namespace platform::rtp {

// The room also holds the SRTCP index ahead of the longest trailer.
static_assert(kProtectRoom == SRTP_MAX_TRAILER_LEN + 4);

namespace {

std::string srtpStatusText(srtp_err_status_t st) {
  switch (st) {
    case srtp_err_status_bad_param: return "bad parameter";
    case srtp_err_status_alloc_fail: return "out of memory";
    case srtp_err_status_auth_fail: return "authentication failed";
    case srtp_err_status_replay_fail: return "replayed packet";
    case srtp_err_status_replay_old: return "packet too old";
    case srtp_err_status_no_ctx: return "no context for the SSRC";
    case srtp_err_status_parse_err: return "malformed packet";
    default: return fmt::format("error {}", static_cast<int>(st));
  }
}

platform::Error srtpFail(const char* op, srtp_err_status_t st) {
  return platform::Error(fmt::format("srtp: {}: {}", op, srtpStatusText(st)));
}

// libsrtp2 keeps process-wide tables that srtp_init fills once.
platform::Result<void> srtpInit() {
  static std::once_flag once;
  static srtp_err_status_t st = srtp_err_status_ok;
  std::call_once(once, [] { st = srtp_init(); });
  if (st != srtp_err_status_ok) return platform::Fail(srtpFail("init", st));
  return {};
}

}  // namespace

std::size_t keyLen(Suite s) { return s == Suite::kAES256 ? 32 : 16; }

struct Crypto::Impl {
  srtp_t ctx = nullptr;
  ~Impl() {
    if (ctx != nullptr) srtp_dealloc(ctx);
  }
};

Crypto::Crypto(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Crypto::~Crypto() = default;

platform::Result<std::unique_ptr<Crypto>> Crypto::New(Suite suite, std::span<const std::uint8_t> key,
                                                     std::span<const std::uint8_t> salt, Direction dir) {
  if (suite != Suite::kAES128 && suite != Suite::kAES256) {
    return platform::Fail(platform::Error(fmt::format("srtp: unknown suite {}", static_cast<int>(suite))));
  }
  if (key.size() != keyLen(suite)) {
    return platform::Fail(
        platform::Error(fmt::format("srtp: master key of {} bytes, want {}", key.size(), keyLen(suite))));
  }
  if (salt.size() != kSaltLen) {
    return platform::Fail(
        platform::Error(fmt::format("srtp: master salt of {} bytes, want {}", salt.size(), kSaltLen)));
  }
  if (auto r = srtpInit(); !r) return platform::Fail(r.error());

  // libsrtp reads key and salt as one buffer.
  std::vector<std::uint8_t> master(key.begin(), key.end());
  master.insert(master.end(), salt.begin(), salt.end());

  srtp_policy_t p;
  std::memset(&p, 0, sizeof p);
  if (suite == Suite::kAES256) {
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtp);
    srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&p.rtcp);
  } else {
    srtp_crypto_policy_set_rtp_default(&p.rtp);
    srtp_crypto_policy_set_rtcp_default(&p.rtcp);
  }
  p.ssrc.type = dir == kOut ? ssrc_any_outbound : ssrc_any_inbound;
  p.key = master.data();
  p.window_size = 1024;
  // A camera may repeat a packet; it goes out again under the same index.
  p.allow_repeat_tx = dir == kOut ? 1 : 0;
  p.next = nullptr;

  auto impl = std::make_unique<Impl>();
  srtp_err_status_t st = srtp_create(&impl->ctx, &p);
  std::fill(master.begin(), master.end(), std::uint8_t{0});
  if (st != srtp_err_status_ok) {
    impl->ctx = nullptr;
    return platform::Fail(srtpFail("create", st));
  }
  return std::unique_ptr<Crypto>(new Crypto(std::move(impl)));
}

platform::Result<void> Crypto::ProtectRTP(std::vector<std::uint8_t>& pkt) {
  if (pkt.size() > INT_MAX - kSRTPTrailer) return platform::Fail(platform::Error("srtp: packet too long"));
  int len = static_cast<int>(pkt.size());
  const std::size_t plain = pkt.size();
  pkt.resize(plain + kProtectRoom);
  srtp_err_status_t st = srtp_protect(impl_->ctx, pkt.data(), &len);
  if (st != srtp_err_status_ok) {
    pkt.resize(plain);
    return platform::Fail(srtpFail("protect", st));
  }
  pkt.resize(static_cast<std::size_t>(len));
  return {};
}

platform::Result<void> Crypto::ProtectRTCP(std::vector<std::uint8_t>& pkt) {
  if (pkt.size() > INT_MAX - kSRTCPTrailer) return platform::Fail(platform::Error("srtp: packet too long"));
  int len = static_cast<int>(pkt.size());
  const std::size_t plain = pkt.size();
  pkt.resize(plain + kProtectRoom);
  srtp_err_status_t st = srtp_protect_rtcp(impl_->ctx, pkt.data(), &len);
  if (st != srtp_err_status_ok) {
    pkt.resize(plain);
    return platform::Fail(srtpFail("protect rtcp", st));
  }
  pkt.resize(static_cast<std::size_t>(len));
  return {};
}

platform::Result<std::size_t> Crypto::UnprotectRTP(std::span<std::uint8_t> buf) {
  if (buf.size() > INT_MAX) return platform::Fail(platform::Error("srtp: packet too long"));
  int len = static_cast<int>(buf.size());
  srtp_err_status_t st = srtp_unprotect(impl_->ctx, buf.data(), &len);
  if (st != srtp_err_status_ok) return platform::Fail(srtpFail("unprotect", st));
  return static_cast<std::size_t>(len);
}

platform::Result<std::size_t> Crypto::UnprotectRTCP(std::span<std::uint8_t> buf) {
  if (buf.size() > INT_MAX) return platform::Fail(platform::Error("srtp: packet too long"));
  int len = static_cast<int>(buf.size());
  srtp_err_status_t st = srtp_unprotect_rtcp(impl_->ctx, buf.data(), &len);
  if (st != srtp_err_status_ok) return platform::Fail(srtpFail("unprotect rtcp", st));
  return static_cast<std::size_t>(len);
}

}  // namespace platform::rtp
