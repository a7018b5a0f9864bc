#include "internal/webtls/cert.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <filesystem>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/strings.h"
#include "platform/x509.h"

namespace brivanta::webtls {

using namespace std::chrono;
using platform::Fail;
using platform::Result;

struct ServerConfig::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() { SSL_CTX_free(ctx); }
};

void* ServerConfig::Native() const { return impl_->ctx; }

namespace {

template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

constexpr auto kRenewBefore = days(30);

Bio Reader(std::string_view s) { return Bio(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))); }

Result<system_clock::time_point> TimeOf(const ASN1_TIME* t) {
  struct tm tm{};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return Fail("web page certificate: bad validity time");
  return system_clock::from_time_t(::timegm(&tm));
}

// The next PEM block's label and its whole text, from pos on.
struct Block {
  std::string label;
  std::string text;
};

std::vector<Block> Blocks(std::string_view pem) {
  std::vector<Block> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t begin = pem.find("-----BEGIN ", pos);
    if (begin == pem.npos) return out;
    const std::size_t labelEnd = pem.find("-----", begin + 11);
    if (labelEnd == pem.npos) return out;
    const std::string label(pem.substr(begin + 11, labelEnd - begin - 11));
    const std::string endLine = "-----END " + label + "-----";
    const std::size_t end = pem.find(endLine, labelEnd);
    if (end == pem.npos) return out;
    out.push_back({label, std::string(pem.substr(begin, end + endLine.size() - begin)) + "\n"});
    pos = end + endLine.size();
  }
}

Result<void> writeFile(const std::string& dir, std::string_view text) {
  platform::AtomicOptions o;
  o.mode = 0600;
  o.temp_prefix = "." + std::string(kFile) + "-";
  return platform::WriteFileAtomic((std::filesystem::path(dir) / kFile).string(), text, o);
}

}  // namespace

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label = name.substr(start, dot == name.npos ? name.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    }
    if (dot == name.npos) return true;
    start = dot + 1;
  }
}

Result<std::string> generate(std::string_view host, system_clock::time_point now) {
  std::string name = platform::ToLowerASCII(host);
  if (name.ends_with(".local")) name.resize(name.size() - 6);

  platform::SelfSignedParams params;
  params.common_name = "Brivanta Helper";
  params.organization = "Brivanta";
  params.dns_names = {"localhost"};
  if (validName(name)) {
    params.dns_names.push_back(name);
    params.dns_names.push_back(name + ".local");
  }
  params.ip_addresses = {"127.0.0.1", "::1"};
  params.not_before = now - hours(1);
  params.not_after = now + hours(87600);
  // A random serial number below 2^127: 16 random bytes with the top bit clear.
  params.serial.resize(16);
  if (auto r = platform::SecureRandom(params.serial); !r) return Fail(r.error());
  params.serial[0] &= 0x7f;
  auto pair = platform::MakeSelfSigned(params);
  if (!pair) return Fail(pair.error());
  return pair->cert + pair->key;
}

Result<Cert> parse(std::string_view pem) {
  std::string certPem, keyPem;
  for (Block& b : Blocks(pem)) {
    if (b.label == "CERTIFICATE" && certPem.empty()) certPem = std::move(b.text);
    if (b.label == "EC PRIVATE KEY" && keyPem.empty()) keyPem = std::move(b.text);
  }
  if (certPem.empty()) return Fail("web page certificate: no certificate in the file");
  if (keyPem.empty()) return Fail("web page certificate: no EC private key in the file");
  auto cb = Reader(certPem);
  X509Ptr x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  if (!x) return Fail("web page certificate: the certificate can't be read");
  auto kb = Reader(keyPem);
  PKey key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!key) return Fail("web page certificate: the key can't be read");
  if (X509_check_private_key(x.get(), key.get()) != 1) {
    return Fail("web page certificate: the key does not match the certificate");
  }
  auto from = TimeOf(X509_get0_notBefore(x.get()));
  auto until = TimeOf(X509_get0_notAfter(x.get()));
  if (!from) return Fail(from.error());
  if (!until) return Fail(until.error());
  auto pin = platform::CertPin(certPem);
  if (!pin) return Fail(pin.error());
  Cert c{{std::move(certPem), std::move(keyPem), *from, *until}, std::move(*pin)};
  // A certificate OpenSSL reads but a TLS context refuses (a signature
  // algorithm it doesn't know, say) would keep the web page from serving, so
  // it counts as damaged and Load makes a new one.
  if (auto cfg = c.Config(); !cfg) return Fail(cfg.error());
  return c;
}

Result<ServerConfig> Cert::Config() const {
  auto impl = std::make_shared<ServerConfig::Impl>();
  impl->ctx = SSL_CTX_new(TLS_server_method());
  if (impl->ctx == nullptr) return Fail("web page certificate: no TLS context");
  auto cb = Reader(TLS.cert_pem);
  X509Ptr x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  auto kb = Reader(TLS.key_pem);
  PKey key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!x || !key || SSL_CTX_use_certificate(impl->ctx, x.get()) != 1 ||
      SSL_CTX_use_PrivateKey(impl->ctx, key.get()) != 1 ||
      SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION) != 1) {
    return Fail("web page certificate: the TLS context refuses it");
  }
  return ServerConfig(std::move(impl));
}

Result<Cert> Load(const std::string& dir, std::string_view host, system_clock::time_point now) {
  auto text = platform::ReadFile((std::filesystem::path(dir) / kFile).string());
  if (!text && !platform::Is(text.error(), platform::ErrNotExist)) {
    return Fail(Wrap(text.error(), "web page certificate"));
  }
  if (text) {
    // A damaged or expiring certificate is replaced without a word.
    if (auto c = parse(*text); c && now >= c->TLS.not_before && now + kRenewBefore < c->TLS.not_after) return c;
  }
  auto fresh = generate(host, now);
  if (!fresh) return Fail(Wrap(fresh.error(), "web page certificate"));
  if (auto r = writeFile(dir, *fresh); !r) return Fail(Wrap(r.error(), "web page certificate"));
  return parse(*fresh);
}

}  // namespace brivanta::webtls
