/*
 * Tests the loading of attestation credentials, signing with them, the layout of the signed
 * elements and the certificate request. Refusal cases for the loader each take a fresh Scratch
 * copy of the development files, change one thing in it and compare the start of the error text.
 * Where an independent judge is needed, the openssl command line tool makes the input or checks
 * the output, and those two tests skip when it cannot be run. Files pass between the test and the
 * tool through temporary folders.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/hex.h"
#include "platform/testing/temp_dir.h"
#include "tandrel/attest/credentials.h"
#include "tandrel/attest/elements.h"
#include "tandrel/attest/operational.h"
#include "tandrel/cert/testdata/shell.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::attest {
namespace {

namespace fs = std::filesystem;
using cert::testdata::Shell;

const fs::path kDevelopment = fs::path(BRIVANTA_CREDENTIALS_DIR) / "development";

// The stream is a temporary, so it is flushed and closed at the end of the statement, and a shell
// command started next sees the whole file. An existing file is replaced.
void WriteFile(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A file that cannot be opened gives an empty result, not an error.
Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// A scratch copy of the development set that a case may change, in a folder
// of its own: another copy of this program may run at the same time.
class Scratch {
 public:
  explicit Scratch(const std::string& name) : tmp_("attest-" + name), dir_(tmp_.path()) {
    // The loader does not read paa-cert.der; it is copied for the case that puts the PAA in place
    // of the PAI. A missing source file makes copy_file throw, which fails the test.
    for (const char* f : {"dac-cert.der", "pai-cert.der", "paa-cert.der", "cd.der", "dac-key.pem"}) {
      fs::copy_file(kDevelopment / f, dir_ / f);
    }
  }
  const fs::path& dir() const { return dir_; }

 private:
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its path from this one.
  platform::testing::TempDir tmp_;
  fs::path dir_;
};

TEST(Credentials, DevelopmentSet) {
  // The unary plus turns each lambda into a plain function pointer; without it the two would have
  // different types and could not share one list.
  for (auto load : {+[] { return LoadCredentials(kDevelopment.string()); }, +[] { return Development(); }}) {
    auto c = load();
    ASSERT_TRUE(c) << c.error().Text();
    EXPECT_EQ(c->VendorID, 0xFFF1);
    EXPECT_EQ(c->ProductID, 0x8000);
    // The sizes belong to these particular files; a newly generated development set may need other
    // numbers.
    EXPECT_EQ(c->DAC.size(), 493u);
    EXPECT_EQ(c->PAI.size(), 463u);
    EXPECT_EQ(c->CD.size(), 541u);
  }
  // equivalent compares the folders themselves, not their spelling. DevelopmentDir prefers a
  // folder near the executable, so this holds only while the test binary has no other set there.
  EXPECT_TRUE(fs::equivalent(DevelopmentDir(), kDevelopment)) << DevelopmentDir();
}

// A CMS SignedData over content, signed by a throwaway key (the loader reads
// the content only; checking the declaration's signer is the commissioner's).
Bytes SignedDeclaration(const fs::path& dir, std::uint16_t vendor, std::uint16_t product) {
  // Only the two fields that the loader looks at matter here: tag 1 holds the vendor ID and tag 2
  // the array of product IDs, whose members carry no tag.
  tlv::Writer w;
  w.StartStruct(tlv::Tag{});
  w.Uint(tlv::Context(0), 1);
  w.Uint(tlv::Context(1), vendor);
  w.StartArray(tlv::Context(2));
  w.Uint(tlv::Tag{}, product);
  w.End();
  w.End();
  WriteFile(dir / "cd.tlv", std::move(w).Finish().value());
  const std::string d = dir.string();
  // The cd comes first so that the relative file names land in dir, where the last command
  // replaces the copied cd.der. -nodetach keeps the TLV inside the CMS structure, where the loader
  // looks for it, and -binary stops line-end conversion from altering its bytes.
  auto [rc, out] = Shell("cd " + d +
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=cd"
                         " -keyout cdkey.pem -out cdcert.pem -days 1 && openssl cms -sign -nodetach -binary"
                         " -in cd.tlv -signer cdcert.pem -inkey cdkey.pem -nocerts -outform DER -out cd.der");
  EXPECT_EQ(rc, 0) << out;
  return ReadFile(dir / "cd.der");
}

TEST(Credentials, LoadRefusesSetsThatDoNotBelongTogether) {
  if (Shell("openssl version").first != 0) GTEST_SKIP() << "openssl is not installed";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    const char* want;  // the start of the error
  };
  const Case cases[] = {
      {"missing declaration", [](const fs::path& d) { fs::remove(d / "cd.der"); }, "attest: cd.der: "},
      {"another key",
       [](const fs::path& d) {
         // The new key is on the same curve, so it parses well and is refused only when its public
         // half is compared with the DAC's.
         Shell("openssl ecparam -name prime256v1 -genkey -noout -out " + (d / "dac-key.pem").string());
       },
       "attest: key does not match the DAC"},
      {"not a key", [](const fs::path& d) { WriteFile(d / "dac-key.pem", Bytes{'x'}); },
       "attest: dac-key.pem: ec: no PEM private key"},
      {"the PAA in place of the PAI", [](const fs::path& d) { fs::copy_file(d / "paa-cert.der", d / "pai-cert.der",
                                                                           fs::copy_options::overwrite_existing); },
       "attest: DAC is not issued by the PAI"},
      {"DAC with a byte after it",
       [](const fs::path& d) {
         // The certificate itself still parses; only the check that parsing used up the whole file
         // catches the extra zero.
         Bytes b = ReadFile(d / "dac-cert.der");
         b.push_back(0);
         WriteFile(d / "dac-cert.der", b);
       },
       "attest: dac-cert.der: not one DER certificate"},
      {"declaration that is no CMS", [](const fs::path& d) { WriteFile(d / "cd.der", Bytes{0x30, 0x00}); },
       "attest: cd.der: not a CMS SignedData with content"},
      {"declaration for another vendor", [](const fs::path& d) { SignedDeclaration(d, 0xFFF2, 0x8000); },
       "attest: certification declaration is for vendor 0xfff2, want 0xfff1"},
      {"declaration without the product", [](const fs::path& d) { SignedDeclaration(d, 0xFFF1, 0x8001); },
       "attest: certification declaration does not list product 0x8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index of the case names the folder, "0" for the first. The path goes into shell
    // commands, where the spaces in c.name would split it.
    Scratch s(std::to_string(&c - cases));
    c.change(s.dir());
    auto got = LoadCredentials(s.dir().string());
    ASSERT_FALSE(got);
    // rfind with position 0 can match only at the start, so 0 means that the text begins with
    // want, and what follows it is left open.
    EXPECT_EQ(got.error().Text().rfind(c.want, 0), 0u) << got.error().Text();
  }
  // The same throwaway signer with the right vendor and product loads.
  Scratch ok("ok");
  SignedDeclaration(ok.dir(), 0xFFF1, 0x8000);
  EXPECT_TRUE(LoadCredentials(ok.dir().string()));
}

TEST(Credentials, SignCoversElementsThenChallenge) {
  auto c = Development();
  ASSERT_TRUE(c);
  const Bytes e = {1, 2, 3}, ch = {4, 5};
  auto sig = c->Sign(e, ch);
  ASSERT_TRUE(sig);
  // The five bytes are joined by hand, which fixes the order as well: a signature over 4 5 1 2 3
  // would not verify.
  EXPECT_TRUE(cert::VerifyRaw(c->Key.PublicKey(), Bytes{1, 2, 3, 4, 5}, *sig));
  EXPECT_FALSE(cert::VerifyRaw(c->Key.PublicKey(), e, *sig));
}

// The context tags of the members of an elements structure, in order.
std::vector<std::uint32_t> Tags(const Bytes& b) {
  auto n = tlv::DecodeStruct(b);
  // ASSERT_TRUE works only in functions that return void, so a failed decode is recorded here and
  // the test below keeps it from being dereferenced.
  EXPECT_TRUE(n);
  std::vector<std::uint32_t> out;
  if (n) {
    for (const auto& k : n->Kids) out.push_back(k.Tag.Number);
  }
  return out;
}

TEST(Elements, LayoutAndLimits) {
  const Bytes nonce(32, 0xAA), cd = {0x30, 0x00};
  auto a = AttestationElements(cd, nonce, 0, {});
  ASSERT_TRUE(a);
  // 15 | 30 01 02 3000 | 30 02 20 <nonce> | 24 03 00 | 18
  EXPECT_EQ(platform::HexEncode(*a), "153001023000300220" + platform::HexEncode(nonce) + "24030018");
  auto f = AttestationElements(cd, nonce, 0x12345678, Bytes{9});
  ASSERT_TRUE(f);
  EXPECT_EQ(Tags(*f), (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(tlv::DecodeStruct(*f)->Uint(3, 0xFFFFFFFF).value(), 0x12345678u);

  // Only the second vendor value is given, and it keeps tag 4 instead of moving up to 3, so a
  // reader can tell which one was left out.
  auto n = NOCSRElements(cd, nonce, {}, Bytes{7}, {});
  ASSERT_TRUE(n);
  EXPECT_EQ(Tags(*n), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(Tags(NOCSRElements(cd, nonce, Bytes{1}, Bytes{2}, Bytes{3}).value()),
            (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));

  struct Case {
    const char* name;
    // Holds a finished result: the calls under test run while the table is being built, before the
    // loop.
    platform::Result<Bytes> got;
  };
  // Each row breaks one precondition and keeps the others; 31 and 33 are the nearest wrong sizes
  // on either side of 32.
  const Case bad[] = {
      {"31-byte nonce", AttestationElements(cd, Bytes(31), 0, {})},
      {"33-byte nonce", AttestationElements(cd, Bytes(33), 0, {})},
      {"empty declaration", AttestationElements({}, nonce, 0, {})},
      {"empty CSR", NOCSRElements({}, nonce, {}, {}, {})},
      {"NOCSR 31-byte nonce", NOCSRElements(cd, Bytes(31), {}, {}, {})},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got);
    EXPECT_TRUE(platform::Is(c.got.error(), ErrElements));
  }

  // A declaration of L bytes (L >= 256, two length bytes) makes L + 44 bytes
  // with a zero timestamp.
  auto at = AttestationElements(Bytes(856, 1), nonce, 0, {});
  ASSERT_TRUE(at);
  // The 44 bytes are 1 to open the structure, 4 of header for the declaration, 3 + 32 for the
  // nonce, 3 for the timestamp and 1 to close. 856 + 44 = 900 just fits.
  EXPECT_EQ(at->size(), 900u);
  // One byte more makes 901, the smallest size refused.
  auto over = AttestationElements(Bytes(857, 1), nonce, 0, {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Text(), "attest: elements longer than 900 bytes");
}

TEST(Operational, RequestVerifiesWithOpenssl) {
  auto key = NewOperationalKey();
  ASSERT_TRUE(key);
  auto csr = CSR(*key);
  ASSERT_TRUE(csr);
  // The skip comes after the key and the request have been made, so those steps are tested even
  // without the tool.
  if (Shell("openssl version").first != 0) GTEST_SKIP() << "openssl is not installed";
  const platform::testing::TempDir tmp("attest-csr");
  const fs::path dir = tmp.path();
  // With an empty path the file name below would be relative and the request would land in the
  // working directory.
  ASSERT_FALSE(dir.empty());
  WriteFile(dir / "csr.der", *csr);
  const std::string in = (dir / "csr.der").string();
  auto [rc, out] = Shell("openssl req -inform DER -in " + in + " -verify -noout -subject");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
  EXPECT_NE(out.find("subject=O = CSA"), std::string::npos) << out;
  auto parsed = Shell("openssl asn1parse -inform DER -in " + in).second;
  // The string type shows only in the raw ASN.1 listing, not in the subject line printed above.
  EXPECT_NE(parsed.find("PRINTABLESTRING   :CSA"), std::string::npos) << parsed;
  // A PKCS #10 request must carry its attributes field, tagged [0], even when there are none.
  EXPECT_NE(parsed.find("cont [ 0 ]"), std::string::npos) << "an empty attributes set";
  // An uncompressed P-256 point is 65 bytes, 04 and then X and Y of 32 each, and it ends the DER
  // of a public key, so tail cuts out just the point. od and tr turn it into the bare hex that
  // HexEncode gives.
  auto pub = Shell("openssl req -inform DER -in " + in + " -noout -pubkey | openssl ec -pubin -outform DER"
                   " -conv_form uncompressed | tail -c 65 | od -An -tx1 -v | tr -d ' \\n'");
  EXPECT_EQ(pub.second, platform::HexEncode(key->PublicKey()));
}

}  // namespace
}  // namespace tandrel::attest
