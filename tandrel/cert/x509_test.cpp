/*
 * Checks the DER form of certificates at three levels. The small DER builders and the raw and DER
 * signature forms are compared with fixed bytes, whole TBSCertificates are searched for the hex of
 * the expected fields, and a generated chain is handed to the openssl command line tool. Because
 * TBS is rebuilt from the fields of a Cert, the name, time and extension tests need no signature,
 * while the read-order test signs, goes through Marshal and Parse, and verifies the rebuilt bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/hex.h"
#include "platform/json.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/cert/cert.h"
#include "tandrel/cert/der.h"
#include "tandrel/cert/ecdsa.h"
#include "tandrel/cert/testdata/issue.h"
#include "tandrel/cert/testdata/shell.h"

namespace tandrel::cert {
namespace {

std::string Hex(const Bytes& b) { return platform::HexEncode(b); }
std::string HexOf(std::string_view s) {
  return platform::HexEncode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Der, Builders) {
  struct Case {
    const char* name;
    Bytes got;
    const char* want;
  };
  // Key usage bits are numbered from the top of the first byte: 0x0060 has bits 5 and 6, giving
  // 0x06 with 1 unused bit, and 0x0180 has bits 7 and 8, giving 01 80 with 7 unused. derUint
  // strips leading zeros but keeps one before a byte with its top bit set, so 00 00 80 becomes 00
  // 80.
  const Case cases[] = {
      {"key usage digitalSignature", derBits(0x0001), "03020780"},
      {"key usage keyCertSign and cRLSign", derBits(0x0060), "03020106"},
      {"key usage with decipherOnly", derBits(0x0180), "0303070180"},
      {"no key usage", derBits(0), "030100"},
      {"integer with bit 7", derUint(Bytes{0x00, 0x00, 0x80}), "02020080"},
      {"integer zero", derUint(Bytes{0x00, 0x00}), "020100"},
      {"integer empty", derUint(Bytes{}), "0200"},
      {"version", derSmallInt(2), "020102"},
      {"length 127", derLen(127), "7f"},
      {"length 128", derLen(128), "8180"},
      {"length 256", derLen(256), "820100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(c.got), c.want);
  }
}

TEST(Der, FutureCritical) {
  struct Case {
    const char* name;
    const char* hex;
    bool critical;
    const char* err;  // nullptr: accepted
  };
  // A flag of FF gives true; 00 and a missing flag both give false. The length may be longer than
  // needed, as 81 07 shows, but it has to match the input exactly.
  const Case cases[] = {
      {"critical", "300a06032a03040101ff0400", true, nullptr},
      {"explicitly not critical", "300a06032a03040101000400", false, nullptr},
      {"no flag", "300706032a03050400", false, nullptr},
      {"long length form", "30810706032a03050400", false, nullptr},
      {"trailing byte", "300706032a0305040000", false, "not a SEQUENCE"},
      {"length past the end", "300806032a03050400", false, "not a SEQUENCE"},
      {"length form 0x83", "3083000007", false, "not a SEQUENCE"},
      {"value not last", "300906032a030504000400", false, "no value"},
      {"value not an octet string", "300706032a03050500", false, "no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = futureCritical(platform::HexDecode(c.hex).value());
    if (c.err == nullptr) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.critical);
    } else {
      ASSERT_FALSE(got);
      // The bare reason is expected here; Parse puts its own prefix and "future extension: " in
      // front of it.
      EXPECT_EQ(got.error().Text(), c.err);
    }
  }
}

// The DER of each DN attribute and time form inside a TBSCertificate.
TEST(X509, NamesAndTimes) {
  const auto key = testdata::Key("names");
  Cert c = testdata::Body(key, DN{{testdata::Matter(17, 1), testdata::Matter(22, 0x00010001),
                                   Attr{1, true, 0, "Name"}, Attr{1, false, 0, "Name"}, Attr{16, true, 0, "dc"}}});
  c.Issuer = DN{{testdata::Matter(20, 0xFF)}};
  // Both times are zero, so the text for no expiry must appear twice in a row, as NotBefore too.
  c.NotBefore = 0;
  c.NotAfter = 0;
  const std::string tbs = Hex(c.TBS());
  struct Case {
    const char* name;
    std::string want;
  };
  // Each name entry is the OID, then the string tag and length, then the text. For the node ID
  // 0c10 is a UTF8String of 16 characters, for the CAT 0c08 one of 8. The two common names have
  // the same text, so the tag alone, 13 or 0c, tells them apart. The domain component stays an
  // IA5String, tag 16, although its Printable flag is set.
  const Case cases[] = {
      {"node ID 1", "060a2b0601040182a27c01010c10" + HexOf("0000000000000001")},
      {"CAT 1 version 1", "060a2b0601040182a27c01060c08" + HexOf("00010001")},
      {"printable common name", "06035504031304" + HexOf("Name")},
      {"UTF-8 common name", "06035504030c04" + HexOf("Name")},
      {"domain component", "060a0992268993f22c6401191602" + HexOf("dc")},
      {"root CA ID", "060a2b0601040182a27c01040c10" + HexOf("00000000000000FF")},
      {"no expiry, twice", "180f" + HexOf("99991231235959Z") + "180f" + HexOf("99991231235959Z")},
      {"version", "a003020102"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_NE(tbs.find(k.want), std::string::npos) << tbs;
  }

  // 2049-12-31 23:59:59 and 2050-01-01 00:00:00 UTC.
  c.NotBefore = 1577923199;
  // The two times are one second apart and lie on either side of the change of format: 17 0d is a
  // UTCTime of 13 characters, 18 0f a GeneralizedTime of 15.
  c.NotAfter = 1577923200;
  const std::string times = Hex(c.TBS());
  EXPECT_NE(times.find("170d" + HexOf("491231235959Z") + "180f" + HexOf("20500101000000Z")), std::string::npos);
}

TEST(X509, Extensions) {
  const auto key = testdata::Key("extensions");
  Cert c = testdata::CABody(key, DN{{testdata::Matter(20, 1)}});
  // With its top bit set, this serial would gain a zero byte from derUint. TBS must copy it as
  // read, or a signature made over the issuer's bytes would fail.
  c.SerialNumber = {0x80, 0x01};
  const std::string ca = Hex(c.TBS());
  EXPECT_NE(ca.find("02028001"), std::string::npos) << "serial copied without a leading zero";
  EXPECT_NE(ca.find("0603551d130101ff040530030101ff"), std::string::npos) << "CA without path length";
  EXPECT_NE(ca.find("0603551d0f0101ff040403020106"), std::string::npos) << "key usage";
  EXPECT_NE(ca.find("0603551d0e04160414"), std::string::npos) << "subject key ID, not critical";
  // A limit of 0 must be written, unlike an absent one. The added 02 01 00 raises the SEQUENCE
  // length from 3 to 6 and the OCTET STRING length from 5 to 8.
  c.PathLen = 0;
  EXPECT_NE(Hex(c.TBS()).find("0603551d130101ff040830060101ff020100"), std::string::npos);

  Cert node = testdata::NodeBody(key, 1, 1);
  // Set by hand, because Issue, which normally fills it in, is not called here.
  node.AuthorityKeyID = Bytes(20, 0xAB);
  const std::string n = Hex(node.TBS());
  EXPECT_NE(n.find("0603551d130101ff04023000"), std::string::npos) << "not a CA";
  EXPECT_NE(n.find("0603551d0f0101ff040403020780"), std::string::npos) << "digitalSignature";
  // NodeBody lists the purposes as 2, 1, and they must come out in that order, unsorted.
  EXPECT_NE(n.find("0603551d250101ff0416301406082b0601050507030206082b06010505070301"), std::string::npos)
      << "clientAuth, serverAuth in order";
  EXPECT_NE(n.find("0603551d23041830168014abababababababababababababababababababab"), std::string::npos)
      << "authority key ID";

  Cert bare = testdata::Body(key, DN{{testdata::Matter(17, 1)}});
  // Body sets the subject key ID, the one extension it has, so clearing it leaves none.
  bare.SubjectKeyID.reset();
  const std::string b = Hex(bare.TBS());
  // The extensions come last in the TBSCertificate, so its final four bytes are the two empty
  // wrappers.
  EXPECT_EQ(b.substr(b.size() - 8), "a3023000") << "empty extensions are still wrapped";
}

// A certificate read with its extensions as subject key ID, authority key ID,
// basic constraints, key usage re-encodes them so, and its signature holds.
TEST(X509, ReadOrderKeepsSignatures) {
  const auto root_key = testdata::Key("order root");
  const Cert root = testdata::SelfSign(testdata::RootBody(root_key, 1, std::nullopt), root_key);
  Cert c = testdata::ICABody(testdata::Key("order ica"), 2, std::nullopt);
  // Has to be set before Issue signs, since the signature covers the extensions in this order. Tag
  // 5 gets its value only from Issue.
  c.extOrder = {4, 5, 1, 2};
  c = testdata::Issue(c, root, root_key);
  const Bytes tlv = c.Marshal().value();
  auto back = Parse(tlv);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->extOrder, (std::vector<std::uint8_t>{4, 5, 1, 2}));
  EXPECT_TRUE(back->CheckSignatureFrom(root.PublicKey));
  const std::string tbs = Hex(back->TBS());
  // Ascending order would put basic constraints first, so this shows that the order read was used.
  EXPECT_LT(tbs.find("0603551d0e"), tbs.find("0603551d13"));

  Cert changed = *back;
  // Turns the ICA ID from 2 into 3 and keeps the old signature, which must then fail as
  // ErrSignature.
  changed.Subject.Attrs[0].Value = 3;
  auto r = changed.CheckSignatureFrom(root.PublicKey);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrSignature));
  // Start again from the parsed certificate, so that the validity is the only difference.
  changed = *back;
  changed.NotAfter = changed.NotBefore + 1;
  EXPECT_FALSE(changed.CheckSignatureFrom(root.PublicKey));
}

TEST(Ecdsa, RawForms) {
  // r = 0x00 0x80 then 31 bytes of 0x01 (33 bytes, leading zero); s = 1.
  Bytes r(33, 0x01);
  r[0] = 0x00;
  r[1] = 0x80;
  Bytes d{0x30, 0, 0x02, 33};
  d.insert(d.end(), r.begin(), r.end());
  d.insert(d.end(), {0x02, 0x01, 0x01});
  // Fills in the placeholder: 2 + 33 bytes for r and 3 for s make 38.
  d[1] = static_cast<std::uint8_t>(d.size() - 2);
  auto raw = derToRaw(d);
  ASSERT_TRUE(raw);
  // The zero that keeps r positive in DER is dropped, leaving exactly 32 bytes that begin with
  // 0x80.
  EXPECT_EQ(Hex(Bytes(raw->begin(), raw->begin() + 32)), Hex(Bytes(r.begin() + 1, r.end())));
  EXPECT_EQ((*raw)[63], 1);
  // s is 1, so its half is 31 zero bytes and a final 1.
  EXPECT_EQ(std::count(raw->begin() + 32, raw->begin() + 63, 0), 31);
  // The way back must restore the leading zero of r and strip the padding of s.
  EXPECT_EQ(rawToDER(*raw), d);
  EXPECT_FALSE(rawToDER(Bytes(63)));

  const char* bad[] = {
      "30050201010201",          // fewer than 8 bytes
      "300702010102010100",      // length byte off by one
      "300602010102010101",      // trailing byte after the sequence
      "3106020101020101ff",      // not a SEQUENCE
      "300702010103010100",      // second element not an INTEGER
  };
  for (const char* h : bad) {
    SCOPED_TRACE(h);
    auto got = derToRaw(platform::HexDecode(h).value());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "cert: malformed ECDSA signature");
  }
  // The lengths are consistent, as 2 + 34 + 3 is 39, so the only reason to reject this is that r
  // does not fit into 32 bytes.
  Bytes long_r{0x30, 39, 0x02, 34, 0x01};
  long_r.insert(long_r.end(), 33, 0x01);
  long_r.insert(long_r.end(), {0x02, 0x01, 0x01});
  EXPECT_FALSE(derToRaw(long_r));

  const auto key = testdata::Key("raw");
  const Bytes msg = {1, 2, 3};
  auto sig = SignRaw(key, msg);
  ASSERT_TRUE(sig);
  EXPECT_TRUE(VerifyRaw(key.PublicKey(), msg, *sig));
  // A signature of the wrong length is reported just like one that does not match.
  auto short_sig = VerifyRaw(key.PublicKey(), msg, std::span(*sig).first(63));
  ASSERT_FALSE(short_sig);
  EXPECT_TRUE(platform::Is(short_sig.error(), ErrSignature));
  EXPECT_EQ(short_sig.error().Text(), "cert: signature does not verify");
  EXPECT_FALSE(VerifyRaw(key.PublicKey(), Bytes{1, 2, 4}, *sig));
  // This key has the length and first byte of an uncompressed point. It must fail with an error
  // other than ErrSignature, so that a bad key can be told from a bad signature.
  auto bad_key = VerifyRaw(Bytes(65, 0x04), msg, *sig);
  ASSERT_FALSE(bad_key);
  EXPECT_FALSE(platform::Is(bad_key.error(), ErrSignature));
}

using testdata::Shell;

void WritePem(const std::filesystem::path& path, const Bytes& der) {
  const std::string b64 = platform::json::Base64(der);
  std::ofstream f(path);
  f << "-----BEGIN CERTIFICATE-----\n";
  // PEM lines hold 64 characters; substr cuts the last one short. The stream closes when the
  // function returns, so the file is complete before openssl reads it.
  for (std::size_t i = 0; i < b64.size(); i += 64) f << b64.substr(i, 64) << "\n";
  f << "-----END CERTIFICATE-----\n";
}

// Debian's openssl reads the X.509 form of a generated chain, re-encodes each
// certificate to the same DER and verifies node ← ICA ← root.
TEST(X509, OpensslAcceptsTheChain) {
  if (Shell("openssl version").first != 0) GTEST_SKIP() << "openssl is not installed";
  const auto ch = testdata::MakeChain("openssl", 0xFAB000000000001D, 0xDEDEDEDE00010001, true, {0x00020003});
  const platform::testing::TempDir tmp("cert-x509-openssl");
  const std::filesystem::path dir = tmp.path();
  // An empty path would make the file names below relative to the working directory.
  ASSERT_FALSE(dir.empty());
  const std::pair<const char*, const Cert*> certs[] = {{"root", &ch.Root}, {"ica", &ch.ICA}, {"node", &ch.Node}};
  for (auto [name, c] : certs) {
    WritePem(dir / (std::string(name) + ".pem"), c->X509());
    // The unnamed stream closes at the end of the statement, before openssl opens the file. X509
    // gives the same bytes on each call, so data and size agree.
    std::ofstream(dir / (std::string(name) + ".der"), std::ios::binary)
        .write(reinterpret_cast<const char*>(c->X509().data()), static_cast<std::streamsize>(c->X509().size()));
    const std::string base = (dir / name).string();
    auto [rc, text] = Shell("openssl x509 -noout -text -in " + base + ".pem");
    SCOPED_TRACE(text);
    ASSERT_EQ(rc, 0);
    EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos);
    EXPECT_NE(text.find("prime256v1"), std::string::npos);
    // od needs -v, or it would shorten repeated lines to an asterisk; tr removes the spacing so
    // the output compares with Hex.
    auto [rc2, out] = Shell("openssl x509 -inform DER -in " + base + ".der -outform DER | od -An -tx1 -v | tr -d ' \\n'");
    ASSERT_EQ(rc2, 0);
    EXPECT_EQ(out, Hex(c->X509())) << "openssl re-encodes to the same DER";
  }
  // Only the root is given as a CA. The ICA is passed as untrusted, so openssl has to verify it
  // against the root before it can accept the node.
  auto [rc, out] = Shell("openssl verify -CAfile " + (dir / "root.pem").string() + " -untrusted " +
                       (dir / "ica.pem").string() + " " + (dir / "node.pem").string());
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("node.pem: OK"), std::string::npos) << out;
  auto node_text = Shell("openssl x509 -noout -text -in " + (dir / "node.pem").string()).second;
  EXPECT_NE(node_text.find("CA:FALSE"), std::string::npos) << node_text;
  EXPECT_NE(node_text.find("TLS Web Client Authentication, TLS Web Server Authentication"), std::string::npos);
  EXPECT_NE(node_text.find("DEDEDEDE00010001"), std::string::npos);
}

}  // namespace
}  // namespace tandrel::cert
