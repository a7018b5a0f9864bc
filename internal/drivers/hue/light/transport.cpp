/*
 * Sets up an HTTPS client for one bridge and decides which certificate it may present. New loads
 * an earlier pin from the file and installs State::Check as the client's certificate callback.
 * Check compares with the pin or, when there is none, goes by the certificate's common name and
 * records the fingerprint. The reason for a refusal travels back through a thread-local string,
 * which the request code reads with Refusal on the same thread.
 */
#include "internal/drivers/hue/light/transport.h"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;

namespace {

// Check writes this on refusal and does not empty it on success, so ClearRefusal has to come
// before the request whose outcome is wanted.
thread_local std::string tRefusal;

bool IsBridgeID(std::string_view s) {
  return s.size() == 16 && s.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// The subject's common name, or empty.
std::string CommonName(std::span<const std::uint8_t> der) {
  // d2i_X509 moves the pointer it is given, so it gets a copy.
  const unsigned char* p = der.data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (cert == nullptr) return {};
  char buf[256] = {};
  const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, buf, sizeof buf);
  X509_free(cert);
  // The call returns -1 when there is no common name; that and an empty name both come out as an
  // empty string.
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

struct BridgeTransport::State {
  // Fixed after construction.
  std::string id;  // lower case
  std::string file;
  Slog log;

  std::mutex mu;
  std::string pin;  // guarded by mu

  // The lock is held from the look at the pin until it is set, so of two first handshakes at once
  // the second is compared with the pin of the first.
  bool Check(std::span<const std::uint8_t> der) {
    const std::string fp = platform::HexEncode(platform::Sha256Sum(der));
    std::unique_lock lk(mu);
    if (!pin.empty()) {
      if (fp == pin) return true;
      tRefusal = fmt::format(
          "the bridge's certificate (SHA-256 {}) is not the one recorded when it was first reached ({}{}); if the "
          "bridge was replaced, remove that record to trust the new one",
          fp, pin, file.empty() ? "" : " in " + file);
      return false;
    }
    const std::string cn = platform::ToLowerASCII(CommonName(der));
    if (id.empty() ? !IsBridgeID(cn) : cn != id) {
      tRefusal = fmt::format("the bridge's certificate names {}, not the bridge {}", platform::Quote(cn),
                             id.empty() ? std::string("ID of a Hue bridge") : id);
      return false;
    }
    if (id.empty()) return true;  // not paired yet: nothing to pin to
    pin = fp;
    // Released before the file is written, so Pinned and other handshakes do not wait for the
    // disk.
    lk.unlock();
    if (!file.empty()) {
      json::OrderedJson doc;
      doc["bridge_id"] = id;
      doc["sha256"] = fp;
      if (auto r = platform::WriteFileAtomic(file, json::Marshal(doc, 2) + "\n",
                                              {.mode = 0600, .temp_prefix = ".hue-cert.json-"}); !r) {
        log.Warn("could not record the bridge's certificate; it is trusted until the program stops",
                 {{"err", r.error()}});
      }
    }
    return true;
  }
};

std::shared_ptr<const BridgeTransport> BridgeTransport::New(TransportOptions opts) {
  auto st = std::make_shared<State>();
  st->id = platform::ToLowerASCII(opts.bridge_id);
  st->file = opts.pin_file;
  st->log = opts.log;
  // Without a bridge ID there is nothing to match the record against, so the file is not read.
  if (!st->file.empty() && !st->id.empty()) {
    if (auto text = platform::ReadFile(st->file)) {
      auto doc = json::Parse(*text);
      if (doc && doc->is_object()) {
        const json::Json* id = json::Find(*doc, "bridge_id");
        const json::Json* fp = json::Find(*doc, "sha256");
        if (id != nullptr && id->is_string() && platform::ToLowerASCII(id->get<std::string>()) == st->id && fp != nullptr &&
            fp->is_string()) {
          st->pin = platform::ToLowerASCII(fp->get<std::string>());
        }
      }
    }
  }
  platform::http::ClientOptions o;
  o.proxy = platform::http::Proxy::kNone;
  o.max_redirects = 0;
  o.connect_to = std::move(opts.routes);
  // The callback shares ownership of the state, which therefore lives as long as the client can
  // call it.
  o.tls.verify_cert = [st](std::span<const std::uint8_t> der) { return st->Check(der); };
  std::shared_ptr<BridgeTransport> t(new BridgeTransport());
  t->state_ = st;
  t->client_ = std::make_unique<platform::http::Client>(std::move(o));
  return t;
}

std::string BridgeTransport::Refusal() { return tRefusal; }
void BridgeTransport::ClearRefusal() { tRefusal.clear(); }

std::string BridgeTransport::Pinned() const {
  std::lock_guard lk(state_->mu);
  return state_->pin;
}

std::string PinFileIn(const std::string& dir) { return (std::filesystem::path(dir) / "hue-cert.json").string(); }

}  // namespace brivanta::drivers::hue::light
