// The presigned MQTT address: a known answer, the escaping, and a table of
// cases checked against botocore's signer (python3-botocore) run as a
// separate process.
#include "internal/drivers/hatch/presign.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/testing/local_zone.h"

namespace brivanta::drivers::hatch {
namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point at(std::int64_t unix) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(unix));
}

constexpr const char* kHost = "a1b2c3-ats.iot.us-east-1.amazonaws.com";

TEST(HatchPresign, KnownAnswer) {
  // The stamp is UTC: a machine an hour east of it signs the same address.
  const platform::testing::LocalZone berlin("Europe/Berlin");
  // 2024-01-02 03:04:05 UTC, signed by botocore's SigV4 query signer (see
  // testdata/sigv4_peer.py) without expiry or token.
  const std::string want =
      "wss://a1b2c3-ats.iot.us-east-1.amazonaws.com/mqtt?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential="
      "ASIAEXAMPLE%2F20240102%2Fus-east-1%2Fiotdevicegateway%2Faws4_request&X-Amz-Date=20240102T030405Z&"
      "X-Amz-SignedHeaders=host&X-Amz-Signature=68cb66c22d98d8276ee9da5fba6142e09a63fa247e8f12ae1c2217788b2161fe";
  // Fractions of a second do not change the stamp.
  EXPECT_EQ(PresignMQTT(kHost, "us-east-1", at(1704164645) + 999ms, "ASIAEXAMPLE", "wJalr/XUtnFEMI+K7MDENG", ""),
            want);
  // The token goes after the signature, escaped, and does not change it.
  EXPECT_EQ(PresignMQTT(kHost, "us-east-1", at(1704164645), "ASIAEXAMPLE", "wJalr/XUtnFEMI+K7MDENG", "a/b+c= d"),
            want + "&X-Amz-Security-Token=a%2Fb%2Bc%3D%20d");
}

TEST(HatchPresign, Escape) {
  EXPECT_EQ(awsEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(awsEscape("a b+c/d=e&f%"), "a%20b%2Bc%2Fd%3De%26f%25");
  EXPECT_EQ(awsEscape("\xc3\xa9\x01"), "%C3%A9%01");
  EXPECT_EQ(awsEscape(""), "");
}

// botocore's address for the case, or empty when it can't run.
std::string signer(const std::string& host, const std::string& region, const std::string& stamp,
                   const std::string& key, const std::string& secret) {
  const std::string cmd = std::string("/usr/bin/python3 ") + BRIVANTA_HATCH_SIGNER + " '" + host + "' '" + region +
                          "' '" + stamp + "' '" + key + "' '" + secret + "' 2>/dev/null";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  if (::pclose(p) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(HatchPresign, AgreesWithBotocore) {
  const platform::testing::LocalZone berlin("Europe/Berlin");
  if (signer(kHost, "us-east-1", "20240102T030405Z", "A", "B").empty()) {
    GTEST_SKIP() << "python3-botocore is not installed: the independent signer needs it";
  }
  struct Case {
    const char* host;
    const char* region;
    std::int64_t unix;
    const char* stamp;  // the same time in UTC, from `date -u -d @<unix> +%Y%m%dT%H%M%SZ`
    const char* key;
    const char* secret;
  };
  const Case cases[] = {
      {kHost, "us-east-1", 1704164645, "20240102T030405Z", "ASIAEXAMPLE", "wJalr/XUtnFEMI+K7MDENG"},
      // The last second of a year in UTC, already the next year in Berlin.
      {"xyz-ats.iot.eu-west-1.amazonaws.com", "eu-west-1", 1767225599, "20251231T235959Z", "ASIA0123456789ABCDEF",
       "s3cr3t~key_with.-"},
      {"abc.iot.ap-southeast-2.amazonaws.com", "ap-southeast-2", 951782400, "20000229T000000Z", "AKIDEXAMPLE",
       "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"},
      {"h.example", "us-west-2", 0, "19700101T000000Z", "K", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(PresignMQTT(c.host, c.region, at(c.unix), c.key, c.secret, ""),
              signer(c.host, c.region, c.stamp, c.key, c.secret));
  }
}

}  // namespace
}  // namespace brivanta::drivers::hatch
