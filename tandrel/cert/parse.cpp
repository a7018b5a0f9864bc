// Parse: the TLV form of a certificate, members in their one fixed order.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "tandrel/cert/cert.h"
#include "tandrel/cert/der.h"
#include "tandrel/tlv/reader.h"

namespace tandrel::cert {
namespace {

// Parse tests this before it reads a single element; exactly 400 bytes still pass.
constexpr std::size_t kMaxSize = 400;

// parser reads one certificate and keeps the first failure; once it has one,
// every later step reads nothing and changes nothing.
class parser {
 public:
  explicit parser(ByteView in) : r_(tlv::NewReader(in)) {}

  [[nodiscard]] const std::optional<platform::Error>& err() const { return err_; }

  // The outer element: an anonymous structure.
  void start() {
    auto e = r_.Next();
    if (!e || e->Type != tlv::TypeStruct || e->Tag != tlv::Tag{}) fail("no anonymous structure");
  }

  // After the structure the input must end.
  void finish() {
    if (err_) return;
    // Success here means a further element, and an error other than ErrEOF means bytes that do not
    // read as one; both count as trailing data.
    auto e = r_.Next();
    if (e || !platform::Is(e.error(), tlv::ErrEOF)) fail("trailing data");
  }

  // Records the first failure only; later calls change nothing.
  void fail(std::string_view detail) {
    if (!err_) err_ = platform::Wrapf(ErrMalformed, "{}: {}", ErrMalformed.Text(), detail);
  }

  // One element, or a failure with the reader's text.
  std::optional<tlv::Element> read() {
    if (err_) return std::nullopt;
    auto e = r_.Next();
    if (!e) {
      fail(e.error().Text());
      return std::nullopt;
    }
    return *e;
  }

  // One element with context tag `tag` and type `type`.
  std::optional<tlv::Element> next(std::uint8_t tag, tlv::Type type) {
    auto e = read();
    if (!e) return std::nullopt;
    if (e->Tag != tlv::Context(tag) || e->Type != type) {
      fail(fmt::format("want {} {}, got {} {}", tlv::Context(tag).String(), tlv::String(type), e->Tag.String(),
                       tlv::String(e->Type)));
      return std::nullopt;
    }
    return e;
  }

  // Gives 0 after a failure. Parse compares some results with 1 and calls fail again then, but the
  // first failure stays, so its message is not replaced.
  std::uint64_t uint(std::uint8_t tag) {
    auto e = next(tag, tlv::TypeUint);
    return e ? e->Uint : 0;
  }

  std::uint32_t uint32(std::uint8_t tag) {
    auto e = next(tag, tlv::TypeUint);
    if (!e) return 0;
    // Tested before the cast, which would turn 0x100000000 into 0.
    if (e->Uint > 0xFFFFFFFF) {
      fail("time out of range");
      return 0;
    }
    return static_cast<std::uint32_t>(e->Uint);
  }

  Bytes octets(std::uint8_t tag) {
    auto e = next(tag, tlv::TypeOctets);
    return e ? Bytes(e->Data.begin(), e->Data.end()) : Bytes{};
  }

  void end() {
    auto e = read();
    if (e && e->Type != tlv::TypeEnd) fail("container not closed");
  }

  // Reads attributes up to the list's end marker. A failure returns what was gathered so far;
  // Parse looks at err() before it returns the certificate, so a partial DN does not get out.
  DN dn(std::uint8_t tag) {
    DN out;
    if (!next(tag, tlv::TypeList)) return out;
    for (;;) {
      auto e = read();
      if (!e) return out;
      if (e->Type == tlv::TypeEnd) break;
      if (e->Tag.Kind != tlv::TagContext) {
        fail("DN attribute tag");
        return out;
      }
      // The low seven bits are the attribute type and 0x80 is the Printable mark: tag 0x81 is type
      // 1, printable. Types 1 to 16 hold text; 17 to 23 hold an unsigned integer and refuse the
      // mark, so 0x94 (type 20) fails.
      const auto t = static_cast<std::uint8_t>(e->Tag.Number & 0x7F);
      if (t == 0 || t > 23) {
        fail(fmt::format("DN attribute {}", e->Tag.Number));
        return out;
      }
      Attr a;
      a.Type = t;
      if (t <= 16) {
        if (e->Type != tlv::TypeString) {
          fail("DN attribute must be a string");
          return out;
        }
        a.Printable = (e->Tag.Number & 0x80) != 0;
        a.Text.assign(e->Data.begin(), e->Data.end());
      } else {
        if (e->Type != tlv::TypeUint || (e->Tag.Number & 0x80) != 0) {
          fail("Matter DN attribute must be an unsigned integer");
          return out;
        }
        if (t == 22 && e->Uint > 0xFFFFFFFF) {
          fail("CASE authenticated tag out of range");
          return out;
        }
        a.Value = e->Uint;
      }
      out.Attrs.push_back(std::move(a));
    }
    if (out.Attrs.empty()) fail("empty DN");
    return out;
  }

  void extensions(Cert& c) {
    if (!next(10, tlv::TypeList)) return;
    // One slot for each value n can take, so the index needs no check. Only 6 may repeat, since
    // each one becomes a separate entry in FutureExtensions.
    bool seen[256] = {};
    for (;;) {
      auto e = read();
      if (!e || e->Type == tlv::TypeEnd) return;
      if (e->Tag.Kind != tlv::TagContext) return fail("extension tag");
      const auto n = static_cast<std::uint8_t>(e->Tag.Number);
      if (seen[n] && n != 6) return fail(fmt::format("duplicate extension {}", n));
      seen[n] = true;
      // Repeats of 6 are recorded too, which keeps extOrder in step with FutureExtensions for
      // Marshal.
      c.extOrder.push_back(n);
      if (!extension(c, n, *e)) return;
    }
  }

 private:
  // One member of the extension list; false once a failure is recorded.
  bool extension(Cert& c, std::uint8_t n, const tlv::Element& e) {
    // A structure or array must be read through to its own end marker in here, because extensions
    // takes the next end marker it sees for the end of the whole list.
    if (n == 1 && e.Type == tlv::TypeStruct) {
      c.HasBasicConstraints = true;
      auto ca = next(1, tlv::TypeBool);
      if (!ca) return false;
      c.IsCA = ca->Bool;
      auto p = read();
      if (!p) return false;
      // The path length is optional: the structure may end right after the CA flag, and PathLen
      // then keeps its initial value.
      if (p->Type == tlv::TypeEnd) return true;
      if (p->Tag == tlv::Context(2) && p->Type == tlv::TypeUint && p->Uint <= 255) {
        c.PathLen = static_cast<int>(p->Uint);
        end();
        return !err_;
      }
      fail("path length constraint");
      return false;
    }
    // X.509 names nine KeyUsage bits, 0 to 8, so 0x1FF is the largest value.
    if (n == 2 && e.Type == tlv::TypeUint && e.Uint <= 0x1FF) {
      c.HasKeyUsage = true;
      c.KeyUsage = static_cast<std::uint16_t>(e.Uint);
      return true;
    }
    if (n == 3 && e.Type == tlv::TypeArray) {
      c.ExtKeyUsage.emplace();
      for (;;) {
        auto m = read();
        if (!m) return false;
        if (m->Type == tlv::TypeEnd) return true;
        if (m->Type != tlv::TypeUint || m->Uint < 1 || m->Uint > 6) {
          fail("extended key usage");
          return false;
        }
        c.ExtKeyUsage->push_back(static_cast<std::uint8_t>(m->Uint));
      }
    }
    if ((n == 4 || n == 5) && e.Type == tlv::TypeOctets && e.Data.size() == 20) {
      (n == 4 ? c.SubjectKeyID : c.AuthorityKeyID).emplace(e.Data.begin(), e.Data.end());
      return true;
    }
    if (n == 6 && e.Type == tlv::TypeOctets) {
      // Only the form counts here. The critical flag is not used, so a critical extension still
      // parses and is left for VerifyChain and ValidateRoot to refuse.
      if (auto r = futureCritical(e.Data); !r) {
        fail("future extension: " + r.error().Text());
        return false;
      }
      c.FutureExtensions.emplace_back(e.Data.begin(), e.Data.end());
      return true;
    }
    // Reached by unknown tags and by known ones with the wrong type, size or range: a key usage of
    // 0x200 ends here as extension 2.
    fail(fmt::format("extension {} as {}", n, tlv::String(e.Type)));
    return false;
  }

  tlv::Reader r_;
  std::optional<platform::Error> err_;
};

}  // namespace

platform::Result<Cert> Parse(ByteView data) {
  if (data.size() > kMaxSize) {
    return platform::Fail(platform::Wrapf(ErrMalformed, "{}: {} bytes, limit {}", ErrMalformed.Text(), data.size(),
                                          kMaxSize));
  }
  // The calls below must follow the order of the members in the input, because next takes whatever
  // element comes and does not skip ahead to a matching tag.
  parser p(data);
  p.start();
  Cert c;
  c.SerialNumber = p.octets(1);
  if (p.uint(2) != 1) p.fail("signature algorithm");
  c.Issuer = p.dn(3);
  c.NotBefore = p.uint32(4);
  c.NotAfter = p.uint32(5);
  c.Subject = p.dn(6);
  if (p.uint(7) != 1) p.fail("public key algorithm");
  if (p.uint(8) != 1) p.fail("curve");
  c.PublicKey = p.octets(9);
  p.extensions(c);
  c.Signature = p.octets(11);
  p.end();
  p.finish();
  // The parser's error has to come first: after a failure the remaining fields are empty or zero,
  // and the checks below would blame the key or the signature instead.
  if (p.err()) return platform::Fail(*p.err());

  // The size test also guards the index into PublicKey.
  if (c.PublicKey.size() != 65 || c.PublicKey[0] != 0x04) {
    return platform::Fail(platform::Wrapf(ErrMalformed, "{}: public key is not an uncompressed P-256 point",
                                          ErrMalformed.Text()));
  }
  if (c.Signature.size() != 64) {
    return platform::Fail(
        platform::Wrapf(ErrMalformed, "{}: signature is {} bytes", ErrMalformed.Text(), c.Signature.size()));
  }
  // A NotAfter of 0 passes whatever NotBefore is. Otherwise the period must not be empty, so equal
  // times are refused.
  if (c.NotAfter != 0 && c.NotAfter <= c.NotBefore) {
    return platform::Fail(platform::Wrapf(ErrMalformed, "{}: NotBefore is not before NotAfter", ErrMalformed.Text()));
  }
  return c;
}

}  // namespace tandrel::cert
