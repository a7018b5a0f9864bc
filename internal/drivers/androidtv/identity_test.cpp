#include "internal/drivers/androidtv/identity.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

#include "platform/testing/fake_clock.h"
#include "platform/x509.h"

namespace brivanta::drivers::androidtv {
namespace {

// The validity is counted from the clock it is given, not the machine's.
TEST(AndroidTVIdentity, ValidityFollowsTheClock) {
  platform::testing::FakeClock clock;
  auto id = NewIdentity("brivanta", clock);
  ASSERT_TRUE(id) << id.error().Text();
  BIO* b = BIO_new_mem_buf(id->CertPEM().data(), static_cast<int>(id->CertPEM().size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(x, nullptr);
  // X509_cmp_time says -1 for a time at or before the one given, 1 after it.
  const std::time_t now = std::chrono::system_clock::to_time_t(clock.Wall());
  std::time_t edge = now - 3600;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &edge), -1) << "from an hour before the clock's time";
  edge = now - 3601;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x), &edge), 1);
  std::tm utc{};
  gmtime_r(&now, &utc);
  utc.tm_year += 20;
  edge = timegm(&utc);
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x), &edge), -1) << "for twenty years";
  edge -= 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x), &edge), 1);
  X509_free(x);
}

TEST(AndroidTVIdentity, NewParseAndPin) {
  auto id = NewIdentity("brivanta");
  ASSERT_TRUE(id) << id.error().Text();
  EXPECT_FALSE(id->Paired());
  EXPECT_EQ(id->Pin(), "");
  EXPECT_EQ(id->TVID(), "");
  EXPECT_NE(id->CertPEM().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  EXPECT_NE(id->KeyPEM().find("-----BEGIN RSA PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(id->Public().exponent, (Bytes{0x01, 0x00, 0x01}));
  EXPECT_EQ(id->Public().modulus.size(), 256u);

  // The certificate: self-signed client certificate valid from an hour ago.
  BIO* b = BIO_new_mem_buf(id->CertPEM().data(), static_cast<int>(id->CertPEM().size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(x, nullptr);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "brivanta");
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(x) & XKU_SSL_CLIENT);
  EXPECT_EQ(X509_check_ca(x), 0);
  std::time_t soon = std::time(nullptr) - 3000;
  EXPECT_LT(X509_cmp_time(X509_get0_notBefore(x), &soon), 0);
  std::time_t nineteen = std::time(nullptr) + 19L * 365 * 24 * 3600;
  EXPECT_GT(X509_cmp_time(X509_get0_notAfter(x), &nineteen), 0);
  unsigned char* der = nullptr;
  const int n = i2d_X509(x, &der);
  ASSERT_GT(n, 0);
  const Bytes certDER(der, der + n);
  OPENSSL_free(der);
  X509_free(x);

  auto pub = rsaPublicOf(certDER);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->modulus, id->Public().modulus);

  // Pinned to a certificate: the pin is its SHA-256, the ID its first 6 bytes.
  id->PinTo(certDER);
  auto pin = platform::CertPin(id->CertPEM());
  ASSERT_TRUE(pin);
  EXPECT_EQ(id->Pin(), *pin);
  EXPECT_EQ(id->TVID(), pin->substr(0, 12));

  auto again = ParseIdentity(id->CertPEM(), id->KeyPEM(), id->Pin());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_TRUE(again->Paired());
  EXPECT_EQ(again->Pin(), id->Pin());
  auto unpaired = ParseIdentity(id->CertPEM(), id->KeyPEM(), "");
  ASSERT_TRUE(unpaired);
  EXPECT_FALSE(unpaired->Paired());

  for (const std::string& bad : {id->Pin().substr(2), id->Pin() + "00", "zz" + id->Pin().substr(2)}) {
    auto r = ParseIdentity(id->CertPEM(), id->KeyPEM(), bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "the saved TV certificate is damaged; pair again");
  }

  // Another identity's key does not match this certificate.
  auto other = NewIdentity("brivanta");
  ASSERT_TRUE(other);
  EXPECT_FALSE(ParseIdentity(id->CertPEM(), other->KeyPEM(), ""));
  EXPECT_FALSE(ParseIdentity("junk", id->KeyPEM(), ""));

  // An EC certificate is not a client certificate a TV takes.
  platform::SelfSignedParams params{.common_name = "ec",
                                    .not_before = std::chrono::system_clock::now(),
                                    .not_after = std::chrono::system_clock::now() + std::chrono::hours(1),
                                    .serial = {1}};
  auto ec = platform::MakeSelfSigned(params);
  ASSERT_TRUE(ec);
  auto r = ParseIdentity(ec->cert, ec->key, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "client certificate is not RSA");
}

}  // namespace
}  // namespace brivanta::drivers::androidtv
