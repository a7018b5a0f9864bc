/*
 * Runs the server through fixed vectors and through input it must refuse. KnownServer builds a
 * Server with a set private exponent, so B, K and both proofs can be compared with constants; the
 * tests then play the controller by sending a stored A and M1, with no client code involved. The
 * refusal tests also check what state the object is left in, and the last two tests cover key
 * limits, random keys and leading zeros in B.
 */
#include "pellow/srp/srp.h"

#include <gtest/gtest.h>

#include "platform/hex.h"

namespace pellow::srp {
namespace {

std::vector<std::uint8_t> H(std::string_view hex) { return platform::HexDecode(hex).value(); }
std::string Upper(std::span<const std::uint8_t> b) {
  std::string s = platform::HexEncode(b);
  // Brings the hex to the upper case of the constants below; the cast matters because std::toupper
  // is undefined for negative char values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The inputs of RFC 5054's appendix B (I "alice", P "password123", its salt,
// a and b) run through SRP-6a with SHA-512 and the 3072-bit group. The
// expected values were derived once by an independent Python computation
// (hashlib and pow() over the integers, with S checked from both the client's
// and the server's side), not with the code under test.
const char* kSalt = "BEB25379D1A8581EB5A727673A2441EE";
// The private exponent b, 32 bytes; kB further down is the public value B made from it.
const char* kB_priv = "E487CB59D31AC550471E81F00F6928E01DDA08E974A004F49E61F5D105284D20";
const char* kV =
    "9B5E061701EA7AEB39CF6E3519655A853CF94C75CAF2555EF1FAF759BB79CB477014E04A88D68FFC05323891D4C205B8DE81C2F203D8FAD1"
    "B24D2C109737F1BEBBD71F912447C4A03C26B9FAD8EDB3E780778E302529ED1EE138CCFC36D4BA313CC48B14EA8C22A0186B222E655F2DF5"
    "603FD75DF76B3B08FF8950069ADD03A754EE4AE88587CCE1BFDE36794DBAE4592B7B904F442B041CB17AEBAD1E3AEBE3CBE99DE65F4BB1FA"
    "00B0E7AF06863DB53B02254EC66E781E3B62A8212C86BEB0D50B5BA6D0B478D8C4E9BBCEC21765326FBD14058D2BBDE2C33045F03873E539"
    "48D78B794F0790E48C36AED6E880F557427B2FC06DB5E1E2E1D7E661AC482D18E528D7295EF7437295FF1A72D402771713F16876DD050AE5"
    "B7AD53CCB90855C93956648358ADFD966422F52498732D68D1D7FBEF10D78034AB8DCB6F0FCF885CC2B2EA2C3E6AC86609EA058A9DA8CC63"
    "531DC915414DF568B09482DDAC1954DEC7EB714F6FF7D44CD5B86F6BD115810930637C01D0F6013BC9740FA2C633BA89";
const char* kA =
    "FAB6F5D2615D1E323512E7991CC37443F487DA604CA8C9230FCB04E541DCE6280B27CA4680B0374F179DC3BDC7553FE62459798C701AD864"
    "A91390A28C93B644ADBF9C00745B942B79F9012A21B9B78782319D83A1F8362866FBD6F46BFC0DDB2E1AB6E4B45A9906B82E37F05D6F97F6"
    "A3EB6E182079759C4F6847837B62321AC1B4FA68641FCB4BB98DD697A0C73641385F4BAB25B793584CC39FC8D48D4BD867A9A3C10F8EA121"
    "70268E34FE3BBE6FF89998D60DA2F3E4283CBEC1393D52AF724A57230C604E9FBCE583D7613E6BFFD67596AD121A8707EEC4694495703368"
    "6A155F644D5C5863B48F61BDBF19A53EAB6DAD0A186B8C152E5F5D8CAD4B0EF8AA4EA5008834C3CD342E5E0F167AD04592CD8BD279639398"
    "EF9E114DFAAAB919E14E850989224DDD98576D79385D2210902E9F9B1F2D86CFA47EE244635465F71058421A0184BE51DD10CC9D079E6F16"
    "04E7AA9B7CF7883C7D4CE12B06EBE16081E23F27A231D18432D7D1BB55C28AE21FFCF005F57528D15A88881BB3BBB7FE";
const char* kB =
    "40F57088A482D4C7733384FE0D301FDDCA9080AD7D4F6FDF09A01006C3CB6D562E41639AE8FA21DE3B5DBA7585B275589BDB279863C56280"
    "7B2B99083CD1429CDBE89E25BFBD7E3CAD3173B2E3C5A0B174DA6D5391E6A06E465F037A4006254839A56BF76DA84B1C94E0AE208576156F"
    "E5C140A4BA4FFC9E38C3B07B88845FC6F7DDDA93381FE0CA6084C4CD2D336E5451C464CCB6EC65E7D16E548A273E826284AF2559B6264274"
    "215960FFF47BDD63D3AFF064D6137AF769661C9D4FEE47382603C88EAA0980581D07758461B777E4356DDA5835198B51FEEA308D70F75450"
    "B71675C08C7D8302FD7539DD1FF2A11CB4258AA70D234436AA42B6A0615F3F915D55CC3B966B2716B36E4D1A06CE5E5D2EA3BEE5A1270E87"
    "51DA45B60B997B0FFDB0F9962FEE4F03BEE780BA0A845B1D9271421783AE6601A61EA2E342E4F2E8BC935A409EAD19F221BD1B74E2964DD1"
    "9FC845F60EFC09338B60B6B256D8CAC889CCA306CC370A0B18C8B886E95DA0AF5235FEF4393020D2B7F3056904759042";
const char* kK =
    "5CBC219DB052138EE1148C71CD4498963D682549CE91CA24F098468F06015BEB6AF245C2093F98C3651BCA83AB8CAB2B580BBF02184FEFDF"
    "26142F73DF95AC50";
const char* kM1 =
    "5F7C14AB57ED0E94FD1D78C6B4DD09ED7E340B7E05D419A9FD760F6B35E523D1310777A1AE1D2826F596F3A85116CC457C7C964D4F44DED5"
    "559DA818C88B617F";
const char* kM2 =
    "2FA0E81F5CB73B88FA0964270F321DD641F2227A5D805C40F1BFE96AAF6A19FFCE8E23287965A39EAB9D5A02215F89E128177ED2C4F103E6"
    "55A045531BCBF7AD";

// Each call gives a fresh server in the same state, with no client key yet. EXPECT_TRUE is used
// because ASSERT_TRUE needs a function returning void.
Server KnownServer() {
  const auto v = Verifier(H(kSalt), "alice", "password123");
  // Kept in a named vector because the optional span only points at the bytes; NewServer copies
  // them before b goes away.
  const auto b = H(kB_priv);
  auto s = NewServer("alice", H(kSalt), v, std::span<const std::uint8_t>(b));
  EXPECT_TRUE(s.has_value());
  // Server has move operations only, so the value has to be moved out of the result.
  return std::move(*s);
}

TEST(Srp, KnownAnswerVector) {
  // The values are checked in the order they arise: v, B, K, then M1 through Verify accepting it,
  // then M2. The first failing line therefore points to the step that went astray.
  EXPECT_EQ(Upper(Verifier(H(kSalt), "alice", "password123")), kV);
  Server s = KnownServer();
  EXPECT_EQ(Upper(s.PublicKey()), kB);
  EXPECT_EQ(Upper(s.Salt()), kSalt);
  EXPECT_TRUE(s.SessionKey().empty());
  ASSERT_TRUE(s.SetClientKey(H(kA)).has_value());
  EXPECT_EQ(Upper(s.SessionKey()), kK);
  auto m2 = s.Verify(H(kM1));
  // Stops here on failure, as *m2 may be read only when a value is present.
  ASSERT_TRUE(m2.has_value());
  EXPECT_EQ(Upper(*m2), kM2);
}

// A = g^1 = 5 sent as one byte: padded inside u, used as received in M1 and
// M2. The same number sent as 00 05 gives the same K but another M1. Values
// from the same Python computation.
TEST(Srp, ShortPublicKeyIsPaddedOnlyInsideU) {
  const char* k1 =
      "53760A53FBBF3820682D719D6469E9F18FECD7F541A1336248691B92EB6EFD91B9525D55714111818C542B9BEE689CAB3C026A1627FE5974"
      "1A4FD841965DD9E1";
  const char* m1 =
      "04C9F3B3CCEE8C5CC1366F466D7B9A48329DD8ECBFBB6446ED3D3B0AE5677D8395457259FF26172110AA57BEB7E42AF4C5B380E1FDE767A0"
      "D96A184513F8776A";
  const char* m2 =
      "A7BD0EA85E2E530B4B9232405B7F78E6A1409C308B77840C3126CA3869749963C1A44ED08153E9EE02260DCC759F30439F3B883109E1412D"
      "136BA77895C4F6F3";
  const char* m1Padded =
      "F83B3613E71C2A04B2DD7A9E724AD48B195052FBCE11E954BB2A5EB43A0E3245F026F072EF1DEA1190A8D37976E95BE7F7F4C24A1127170F"
      "313FDBFAD84CF842";
  {
    // u hashes 383 zero bytes, 05 and B, so 05 and 00 05 give the same u, S and K.
    Server s = KnownServer();
    ASSERT_TRUE(s.SetClientKey(H("05")).has_value());
    EXPECT_EQ(Upper(s.SessionKey()), k1);
    auto got = s.Verify(H(m1));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(Upper(*got), m2);
  }
  {
    Server s = KnownServer();
    ASSERT_TRUE(s.SetClientKey(H("0005")).has_value());
    EXPECT_EQ(Upper(s.SessionKey()), k1);
    EXPECT_TRUE(s.Verify(H(m1Padded)).has_value());
    // M1 hashes A unpadded, one byte against two, so the proof for 05 must fail here although K is
    // equal.
    EXPECT_FALSE(s.Verify(H(m1)).has_value());
  }
}

TEST(Srp, BadClientKeys) {
  auto n = detail::primeBytes();
  struct Case {
    const char* name;
    std::vector<std::uint8_t> A;
  };
  // The zero bytes and N are refused because they are 0 mod N, which for N shows only after
  // reduction; the empty and 385-byte inputs fall to the length check.
  const Case cases[] = {
      {"empty", {}},
      {"single zero byte", {0x00}},
      {"384 zero bytes", std::vector<std::uint8_t>(384, 0)},
      {"equal to N", std::vector<std::uint8_t>(n.begin(), n.end())},
      {"385 bytes", std::vector<std::uint8_t>(385, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server s = KnownServer();
    auto r = s.SetClientKey(c.A);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(platform::Is(r.error(), ErrBadPublicKey));
    EXPECT_EQ(r.error().Text(), "srp: bad public key");
    EXPECT_TRUE(s.SessionKey().empty()) << "nothing changed";
    // kM1 is the right proof for kA, yet no key was accepted, so K_ is still empty and Verify
    // refuses it.
    EXPECT_TRUE(platform::Is(s.Verify(H(kM1)).error(), ErrWrongProof));
  }
}

TEST(Srp, VerifyRefusals) {
  Server s = KnownServer();
  EXPECT_TRUE(platform::Is(s.Verify(H(kM1)).error(), ErrWrongProof)) << "before SetClientKey";
  ASSERT_TRUE(s.SetClientKey(H(kA)).has_value());

  auto flipped = H(kM1);
  // One bit in the last of the 64 bytes shows that the comparison runs to the end.
  flipped[63] ^= 1;
  // The 63 bytes left all match, so only the length check can refuse them.
  auto shorter = H(kM1);
  shorter.pop_back();
  const std::vector<std::vector<std::uint8_t>> bad = {flipped, shorter, {}};
  for (const auto& p : bad) {
    auto r = s.Verify(p);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "srp: wrong proof");
  }
  // A wrong proof leaves the server usable, and the answer does not change.
  auto first = s.Verify(H(kM1));
  // Verify is const and recomputes M2 from stored values, so a repeat gives the same bytes.
  auto second = s.Verify(H(kM1));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(*first, *second);
}

TEST(Srp, NewServerLimitsAndRandomKey) {
  const auto salt = H(kSalt);
  // One byte over the limit, and below it a value exactly at the limit; the long one is tried as
  // verifier and as priv separately.
  const std::vector<std::uint8_t> tooLong(385, 1);
  const std::vector<std::uint8_t> ok(384, 1);
  EXPECT_TRUE(platform::Is(NewServer("u", salt, tooLong, std::nullopt).error(), ErrKeyTooLong));
  EXPECT_TRUE(platform::Is(NewServer("u", salt, ok, std::span<const std::uint8_t>(tooLong)).error(), ErrKeyTooLong));
  EXPECT_TRUE(NewServer("u", salt, ok, std::span<const std::uint8_t>(ok)).has_value());

  // Everything but b is the same for the two, so different public keys can only come from
  // different draws; a chance match of 32 random bytes is negligible.
  auto a = NewServer("u", salt, ok, std::nullopt);
  auto b = NewServer("u", salt, ok, std::nullopt);
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->PublicKey().size(), 384u);
  EXPECT_NE(platform::HexEncode(a->PublicKey()), platform::HexEncode(b->PublicKey())) << "b drawn afresh";
}

TEST(Srp, PublicKeyKeepsLeadingZeros) {
  // v = 0 (an empty verifier) and b = 1 make B = g = 5.
  const std::uint8_t one[] = {0x01};
  // k*v vanishes with v = 0 and g^1 = 5 remains, so only the last of the 384 bytes is nonzero.
  auto s = NewServer("u", H(kSalt), {}, std::span<const std::uint8_t>(one));
  ASSERT_TRUE(s.has_value());
  ASSERT_EQ(s->PublicKey().size(), 384u);
  // 384 bytes are 768 hex digits: 766 zeros, then 05.
  EXPECT_EQ(Upper(s->PublicKey()), std::string(766, '0') + "05");
}

}  // namespace
}  // namespace pellow::srp
