/*
 * Checks the ciphers, headers, message reader and XML helpers against fixed answers and edge
 * cases. Messages are built with the same header and cipher functions that the library exports,
 * then fed to readMessage through an in-memory Source, so no network is needed. The known-answer
 * tests pin the byte formats themselves, which a round trip alone would not do. Table tests name
 * their rows with SCOPED_TRACE, so a failure shows which row broke.
 */
#include "internal/reolink/wire.h"

#include <gtest/gtest.h>

#include "internal/reolink/xml_leaf.h"
#include "platform/hex.h"
#include "platform/stream.h"

namespace brivanta::reolink::detail {
namespace {

// Dereferenced without a check, so the literal must be valid hex.
Bytes hex(std::string_view h) { return *platform::HexDecode(h); }

// Reads from a fixed byte string, as a connection would.
struct Source {
  Bytes data;
  std::size_t pos = 0;
  // The returned function holds a pointer to this Source and moves its pos, so the Source must
  // outlive it and successive reads continue where the last one stopped.
  ReadFullFunc fn() {
    return [this](std::span<std::uint8_t> b) -> platform::Result<void> {
      // A short read fails without taking any bytes, as ReadFullFunc requires all or nothing.
      if (data.size() - pos < b.size()) return platform::Fail(platform::ErrUnexpectedEOF);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), b.size(), b.begin());
      pos += b.size();
      return {};
    };
  }
};

TEST(ReolinkMd5Modern, KnownAnswer) { EXPECT_EQ(md5Modern("abc"), "900150983CD24FB0D6963F7D28E17F7"); }

TEST(ReolinkCiphers, KnownAnswers) {
  // openssl enc -aes-128-cfb -K <hex of "0123456789abcdef"> -iv <hex of "a1b2c3d4e5f60718">
  const Bytes key = asBytes("0123456789abcdef");
  // The text is 17 bytes, one more than an AES block, so the answer also covers a partial last
  // segment.
  auto enc = cfb(key, asBytes("hello camera body"), CfbDir::kEncrypt);
  ASSERT_TRUE(enc.has_value());
  EXPECT_EQ(platform::HexEncode(*enc), "241be1cf1f76a85f73f9791b1060ab216b");
  auto dec = cfb(key, *enc, CfbDir::kDecrypt);
  EXPECT_EQ(asText(*dec), "hello camera body");
  // Zero bytes give K[(o+i) mod 8] ^ o with K = 5ac3e1077b92d46f and o = 0xFA
  // (250 mod 8 = 2): e1^fa, 07^fa, 7b^fa.
  EXPECT_EQ(platform::HexEncode(xorCrypt(Bytes{0, 0, 0}, 0xFA)), "1bfd81");
  EXPECT_EQ(xorCrypt(xorCrypt(asBytes("round trip"), 7), 7), asBytes("round trip"));
  EXPECT_EQ(asText(aesKey("nonce", "pw")), md5Modern("nonce-pw").substr(0, 16));
}

TEST(ReolinkHeaders, Layout) {
  // Integers are little-endian: id 0x1FA appears as fa010000 and code 0xDC12 as 12dc, while the
  // two class bytes keep their order.
  EXPECT_EQ(platform::HexEncode(header(1, 0, 0x1FA, kEncRequest, kClassLegacy)), "f0debc0a0100000000000000fa01000012dc1465");
  EXPECT_EQ(platform::HexEncode(headerExt(3, 0x10, 0x00010000, 200, kClassModern, 8)),
            "f0debc0a030000001000000000000100c800146408000000");
}

TEST(ReolinkReadMessage, PayloadOffsetEdges) {
  const std::string doc = "<?xml version=\"1.0\" ?><body/>";
  // Scrambled with offset 0 because the id used below, 0x00010000, has a zero low byte, and
  // readMessage decodes with that byte.
  const Bytes body = xorCrypt(asBytes(doc), 0);
  struct Case {
    const char* name;
    std::uint32_t offset;
    bool payload;
    std::size_t payloadSize;
  };
  const Case cases[] = {
      {"no offset", 0, false, 0},
      {"offset inside", 5, true, body.size() - 5},
      {"offset equals length: empty payload, whole body decoded", static_cast<std::uint32_t>(body.size()), true, 0},
      {"offset beyond length is no offset", static_cast<std::uint32_t>(body.size() + 1), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s{headerExt(3, static_cast<std::uint32_t>(body.size()), 0x00010000, 200, kClassModern, c.offset)};
    s.data.insert(s.data.end(), body.begin(), body.end());
    auto m = readMessage(s.fn(), {});
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->payload.has_value(), c.payload);
    if (c.payload) {
      EXPECT_EQ(m->payload->size(), c.payloadSize);
    }
    EXPECT_EQ(m->raw, body);
    // With offset 5 only the first five bytes, "<?xml", are decoded, so comparing with the whole
    // document makes sense just for the other rows.
    if (!c.payload || c.payloadSize == 0) {
      EXPECT_EQ(asText(m->body), doc);
    }
  }
}

TEST(ReolinkReadMessage, HeaderErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string want;
  };
  Bytes badClass = header(1, 0, 0, 0, {0x12, 0x34});
  // One byte over kMaxReply. No body follows the header, because the size must be refused before
  // any body is read.
  Bytes big = headerExt(1, (1u << 20) + 1, 0, 0, kClassModern, 0);
  const Case cases[] = {
      {"magic", hex("0000000001000000000000000000000000001465"), "reolink: not a Baichuan reply (00000000)"},
      {"class", badClass, "reolink: unknown message class 1234"},
      {"too big", big, "reolink: a 1048577-byte reply is too big"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Source s{c.bytes};
    auto m = readMessage(s.fn(), {});
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().Text(), c.want);
  }
}

TEST(ReolinkReadMessage, EveryTruncationFails) {
  const Bytes key = asBytes("0123456789abcdef");
  const Bytes body = *cfb(key, asBytes("<?xml version=\"1.0\" ?>\n<body><a>1</a></body>"), CfbDir::kEncrypt);
  // The length covers both parts while the offset marks where the AES body ends, so the four bytes
  // appended last become the payload, left undecoded.
  Bytes whole = headerExt(80, static_cast<std::uint32_t>(body.size() + 4), 0x1FA, 200, kClassModern,
                          static_cast<std::uint32_t>(body.size()));
  whole.insert(whole.end(), body.begin(), body.end());
  whole.insert(whole.end(), {1, 2, 3, 4});
  // The cut runs from an empty stream to one byte short, so it lands in the first 20 header bytes,
  // in the four after them and in the body; each must give an error and not a partial message.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Source s{Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n))};
    EXPECT_FALSE(readMessage(s.fn(), key).has_value()) << n;
  }
  Source s{whole};
  auto m = readMessage(s.fn(), key);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(xmlText(m->body, "a"), "1");
  EXPECT_EQ(*m->payload, (Bytes{1, 2, 3, 4}));
}

TEST(ReolinkDecrypt, Table) {
  const Bytes key = asBytes("0123456789abcdef");
  const std::string doc = "<?xml version=\"1.0\" ?><body/>";
  // The two line breaks are encrypted with the document, so looksLikeXML has to skip them after
  // decryption.
  const Bytes aes = *cfb(key, asBytes("\n\n" + doc), CfbDir::kEncrypt);
  const Bytes aes20 = *cfb(key, asBytes(doc), CfbDir::kEncrypt);
  struct Case {
    const char* name;
    Bytes in;
    std::size_t hs;
    bool withKey;
    std::uint16_t enc;
    Bytes want;
  };
  // The 20-byte rows follow the code alone. In the 24-byte rows the code is 0 and the look of the
  // result decides: the XOR row has a key too, so the AES attempt must be rejected first, and the
  // binary row must fail both.
  const Case cases[] = {
      {"20-byte XOR", xorCrypt(asBytes(doc), 0xFA), 20, false, 0xDD01, asBytes(doc)},
      {"20-byte AES before sign-in stays", aes20, 20, false, 0xDD02, aes20},
      {"20-byte AES with key", aes20, 20, true, 0xDD03, asBytes(doc)},
      {"20-byte other code plain", asBytes("plain"), 20, true, 0x1234, asBytes("plain")},
      {"24-byte AES after newlines", aes, 24, true, 0, asBytes("\n\n" + doc)},
      {"24-byte XOR", xorCrypt(asBytes(doc), 0xFA), 24, true, 0, asBytes(doc)},
      {"24-byte binary stays", Bytes{0xFF, 0xD8, 1}, 24, true, 0, Bytes{0xFF, 0xD8, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty span stands for the state before sign-in.
    EXPECT_EQ(decrypt(c.in, 0xFA, c.hs, c.withKey ? std::span<const std::uint8_t>(key) : std::span<const std::uint8_t>(), c.enc),
              c.want);
  }
}

TEST(ReolinkXmlText, FirstElement) {
  const Bytes doc = asBytes("<body><nonce> abc&amp;d </nonce><nonce>2</nonce><empty/></body>");
  EXPECT_EQ(xmlText(doc, "nonce"), "abc&d");
  EXPECT_EQ(xmlText(doc, "empty"), "");
  EXPECT_EQ(xmlText(doc, "missing"), "");
  // The doubled "<" is a start tag without a name, so the tokenizer fails before it reaches the
  // element.
  EXPECT_EQ(xmlText(asBytes("<body><<nonce>x</nonce>"), "nonce"), "");
}

TEST(ReolinkXmlLeaf, GetAndSet) {
  const std::string doc =
      "<?xml version=\"1.0\" ?>\n<body>\n<VideoInput version=\"1.1\">\n<bright> 128 &amp; up </bright>\n"
      "<empty/>\n<nest><x>1</x></nest>\n</VideoInput>\n<LedState><IRLedBrightness>40</IRLedBrightness></LedState>\n</body>\n";
  EXPECT_EQ(xmlGet(doc, "VideoInput/bright"), "128 & up");
  EXPECT_FALSE(xmlGet(doc, "VideoInput"));               // has child elements
  EXPECT_FALSE(xmlGet(doc, "VideoInput/bright/more"));   // one level too long
  EXPECT_FALSE(xmlGet(doc, "bright"));                   // one level too short
  EXPECT_FALSE(xmlGet(doc, "VideoInput/empty"));         // self-closing
  // The path is matched only below a root named "body".
  EXPECT_FALSE(xmlGet("<root><VideoInput><bright>1</bright></VideoInput></root>", "VideoInput/bright"));
  auto set = xmlSet(doc, {{"VideoInput/bright", "a<b"}, {"LedState/IRLedBrightness", "90"}});
  ASSERT_TRUE(set.has_value());
  std::string want = doc;
  want.replace(want.find(">40<") + 1, 2, "90");
  // The 14 characters include the spaces round the old text: xmlSet replaces the whole content,
  // though xmlGet trims it.
  want.replace(want.find(" 128 &amp; up "), 14, "a&lt;b");
  EXPECT_EQ(*set, want);
  // A self-closing element has no content range to replace, so the whole call fails.
  auto bad = xmlSet(doc, {{"VideoInput/empty", "1"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "reolink: the camera's settings have no VideoInput/empty");
  // Escapes: quote, apostrophe, tab, LF, CR, invalid UTF-8.
  auto esc = xmlSet("<body><a>x</a></body>", {{"a", "\"'\t\n\r\xff&>"}});
  EXPECT_EQ(*esc, "<body><a>&#34;&#39;&#x9;&#xA;&#xD;\xEF\xBF\xBD&amp;&gt;</a></body>");
}

}  // namespace
}  // namespace brivanta::reolink::detail
