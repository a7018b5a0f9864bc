#include "internal/webtls/cert.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"

namespace brivanta::webtls {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const auto kNow = sys_days{2026y / October / 17} + 19h + 42min;

TEST(ValidName, Table) {
  struct Case {
    std::string name;
    bool want;
  } const cases[] = {
      {"kitchen-pc", true},       {"a", true},          {"a.b-c.d9", true},
      {std::string(63, 'a'), true}, {std::string(64, 'a'), false},
      {"", false},                {"bad_name", false},  {"a..b", false},
      {".a", false},              {"a.", false},        {"-a", false},
      {"a-", false},              {"Kitchen", false},   {"kü", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validName(c.name), c.want);
  }
  std::string longest;
  while (longest.size() < 253) longest += longest.empty() ? "a" : ".a";
  EXPECT_TRUE(validName(longest.substr(0, 253)));
  EXPECT_FALSE(validName(longest.substr(0, 253) + "a"));
}

// What a certificate says, read with OpenSSL.
struct Seen {
  std::string subject, issuer;
  std::vector<std::string> dns, ips;
  std::int64_t from = 0, until = 0;
  int serial_bits = 0;
  std::string curve;
  bool digital_signature_only = false, server_auth = false, ca = true, basic_present = false;
};

Seen Inspect(const std::string& pem) {
  Seen s;
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  EXPECT_NE(x, nullptr);
  if (x == nullptr) return s;
  char buf[256];
  X509_NAME_oneline(X509_get_subject_name(x), buf, sizeof buf);
  s.subject = buf;
  X509_NAME_oneline(X509_get_issuer_name(x), buf, sizeof buf);
  s.issuer = buf;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_DNS) {
      s.dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName)),
                         ASN1_STRING_length(g->d.dNSName));
    } else if (g->type == GEN_IPADD) {
      s.ips.push_back(std::to_string(ASN1_STRING_length(g->d.iPAddress)) + " bytes");
    }
  }
  GENERAL_NAMES_free(names);
  struct tm tm{};
  ASN1_TIME_to_tm(X509_get0_notBefore(x), &tm);
  s.from = ::timegm(&tm);
  ASN1_TIME_to_tm(X509_get0_notAfter(x), &tm);
  s.until = ::timegm(&tm);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  s.serial_bits = BN_num_bits(serial);
  BN_free(serial);
  EVP_PKEY* key = X509_get0_pubkey(x);
  char group[64] = {};
  std::size_t glen = 0;
  EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &glen);
  s.curve = group;
  s.digital_signature_only = X509_get_key_usage(x) == KU_DIGITAL_SIGNATURE;
  s.server_auth = (X509_get_extended_key_usage(x) & XKU_SSL_SERVER) != 0;
  auto* basic = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr));
  s.basic_present = basic != nullptr;
  s.ca = basic != nullptr && basic->ca != 0;
  BASIC_CONSTRAINTS_free(basic);
  X509_free(x);
  return s;
}

TEST(Generate, CertificateFields) {
  struct Case {
    const char* host;
    std::vector<std::string> dns;
  } const cases[] = {
      {"Kitchen-PC.local", {"localhost", "kitchen-pc", "kitchen-pc.local"}},
      {"kitchen-pc", {"localhost", "kitchen-pc", "kitchen-pc.local"}},
      {"bad_name", {"localhost"}},
      {"a..b", {"localhost"}},
      {"", {"localhost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto pem = generate(c.host, kNow);
    ASSERT_TRUE(pem) << pem.error().Text();
    const std::size_t keyAt = pem->find("-----BEGIN EC PRIVATE KEY-----");
    ASSERT_NE(keyAt, std::string::npos);
    EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE-----")) << "the certificate first, then the key";
    const Seen s = Inspect(pem->substr(0, keyAt));
    EXPECT_EQ(s.subject, "/O=Brivanta/CN=Brivanta Helper");
    EXPECT_EQ(s.issuer, s.subject);
    EXPECT_EQ(s.dns, c.dns);
    EXPECT_EQ(s.ips, (std::vector<std::string>{"4 bytes", "16 bytes"}));
    EXPECT_EQ(s.from, system_clock::to_time_t(kNow - 1h));
    EXPECT_EQ(s.until, system_clock::to_time_t(kNow + 87600h));
    EXPECT_LE(s.serial_bits, 127);
    EXPECT_EQ(s.curve, "prime256v1");
    EXPECT_TRUE(s.digital_signature_only);
    EXPECT_TRUE(s.server_auth);
    EXPECT_TRUE(s.basic_present);
    EXPECT_FALSE(s.ca);
  }
}

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/brivanta-webtls-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file() const { return dir_ + "/web-tls.pem"; }
  std::string dir_;
};

TEST_F(LoadTest, MakesKeepsAndRenews) {
  auto first = Load(dir_, "kitchen", kNow);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Pin.size(), 64u);
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*platform::ReadFile(file()), first->TLS.cert_pem + first->TLS.key_pem);
  EXPECT_EQ(first->TLS.not_after, kNow + 87600h);

  struct Case {
    const char* name;
    system_clock::time_point at;
    bool same;
  } const cases[] = {
      {"a day later", kNow + days(1), true},
      {"ends in 31 days", kNow + 87600h - days(31), true},
      {"ends in 29 days", kNow + 87600h - days(29), false},
      {"not valid yet", kNow - 2h, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::WriteFileAtomic(file(), first->TLS.cert_pem + first->TLS.key_pem));
    auto again = Load(dir_, "kitchen", c.at);
    ASSERT_TRUE(again) << again.error().Text();
    EXPECT_EQ(again->Pin == first->Pin, c.same) << "the pin changes only with a new certificate";
    EXPECT_EQ(*platform::ReadFile(file()), again->TLS.cert_pem + again->TLS.key_pem);
  }
}

TEST_F(LoadTest, ReplacesADamagedFileAndReportsOtherFailures) {
  for (const char* damaged : {"", "junk", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    SCOPED_TRACE(damaged);
    std::ofstream(file()) << damaged;
    auto c = Load(dir_, "kitchen", kNow);
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_TRUE(parse(*platform::ReadFile(file())));
  }
  // Another certificate's key does not pass for this one's.
  auto a = generate("a", kNow), b = generate("b", kNow);
  const std::string mixed = a->substr(0, a->find("-----BEGIN EC")) + b->substr(b->find("-----BEGIN EC"));
  auto p = parse(mixed);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "web page certificate: the key does not match the certificate");

  fs::remove(file());
  fs::create_directory(file());
  auto err = Load(dir_, "kitchen", kNow);
  ASSERT_FALSE(err);
  EXPECT_TRUE(err.error().Text().starts_with("web page certificate: ")) << err.error().Text();
}

// The certificate's signature algorithm is an OID OpenSSL parses but knows no
// digest for, so a TLS context refuses the certificate although it reads.
constexpr std::string_view kUnknownSignature =
    "-----BEGIN EC PARAMETERS-----\n"
    "BggqhkjOPQMBBw==\n"
    "-----END EC PARAMETERS-----\n"
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIPNjh21APdH2Oeq6ZQuVmAXTTLeXPgkentbbP7mCEzg9oAoGCCqGSM49\n"
    "AwEHoUQDQgAE/R0fBkXPpOqz8onm9y8SPtxNHWfW48dP3+VLVbvxH710GDjqCtlL\n"
    "gjRq1IqpuS6jYYVLKUxIAgDp/sQzLVY4eA==\n"
    "-----END EC PRIVATE KEY-----\n"
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBgjCCASmgAwIBAgIUEusygsFE3Di7Q0uwskCeY4WIMGswCgYIKoZIzj0EAwIw\n"
    "FzEVMBMGA1UEAwwMaGVscGVyLmxvY2FsMB4XDTI2MTIxODEwMjI0MVoXDTM2MTIx\n"
    "NTEwMjI0MVowFzEVMBMGA1UEAwwMaGVscGVyLmxvY2FsMFkwEwYHKoZIzj0CAQYI\n"
    "KoZIzj0DAQcDQgAE/R0fBkXPpOqz8onm9y8SPtxNHWfW48dP3+VLVbvxH710GDjq\n"
    "CtlLgjRq1IqpuS6jYYVLKUxIAgDp/sQzLVY4eKNTMFEwHQYDVR0OBBYEFNfDXY3y\n"
    "e+dMoaz0jL5Et0sSIB55MB8GA1UdIwQYMBaAFNfDXI3ye+dMoaz0jL5Et0sSIB55\n"
    "MA8GA1UdEwEB/wQFMAMBAf8wCgYIKoZIzj0EAwYDRwAwRAIgQwMicKmg38fGNNcd\n"
    "m6SZFc5QJi3fbfOtNq/dM/OUJEQCIEPDe82LbB3wRlSyY2IybLeDUlF7/oZTVdls\n"
    "76QIeyMr\n"
    "-----END CERTIFICATE-----\n";

TEST_F(LoadTest, ACertificateTheTLSContextRefusesIsReplaced) {
  auto p = parse(kUnknownSignature);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "web page certificate: the TLS context refuses it");
  ASSERT_TRUE(platform::WriteFileAtomic(file(), kUnknownSignature));
  auto c = Load(dir_, "kitchen", kNow);
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->Config());
  EXPECT_NE(*platform::ReadFile(file()), kUnknownSignature);
}

TEST(Config, OnlyTLS12AndLater) {
  auto pem = generate("kitchen", kNow);
  auto c = parse(*pem);
  ASSERT_TRUE(c);
  auto cfg = c->Config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(static_cast<SSL_CTX*>(cfg->Native())), TLS1_2_VERSION);
}

}  // namespace
}  // namespace brivanta::webtls
