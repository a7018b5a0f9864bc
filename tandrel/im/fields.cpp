/*
 * Reads typed members out of decoded TLV nodes and re-encodes stored Values for the package's
 * decoders and encoders. A reader looks up the tag with Node::Field, then checks type and range.
 * The optional forms treat absence as success, with nullopt or nullptr, and the required forms
 * turn it into an error. Refusals by the readers wrap ErrMalformed, so a caller can test for one
 * sentinel.
 */
#include "tandrel/im/fields.h"

namespace tandrel::im {

const platform::Error ErrMalformed = platform::Error::Sentinel("im: malformed message");

namespace internal {

platform::Error malformed(std::string_view detail) {
  return platform::Wrapf(ErrMalformed, "{}: {}", ErrMalformed.Text(), detail);
}

namespace {

platform::Error wrongType(std::string_view name, tlv::Type got, std::string_view want) {
  return malformed(fmt::format("{} is a {}, not a {}", name, tlv::String(got), want));
}

}  // namespace

platform::Result<void> expect(const tlv::Node& n, std::string_view name, tlv::Type want) {
  if (n.Type == want) return {};
  return platform::Fail(wrongType(name, n.Type, want == tlv::TypeStruct ? "structure" : tlv::String(want)));
}

platform::Result<std::optional<std::uint64_t>> optUintMax(const tlv::Node& n, std::uint8_t tag, std::string_view name,
                                                          std::uint64_t max) {
  const tlv::Node* f = n.Field(tag);
  if (f == nullptr) return std::nullopt;
  // The type is tested before the number is read. With max 0xff, a value of 0x100 fails here with
  // the bare member name, without the word "missing".
  if (f->Type != tlv::TypeUint || f->Element::Uint > max) return platform::Fail(malformed(name));
  return f->Element::Uint;
}

platform::Result<std::optional<bool>> optBool(const tlv::Node& n, std::uint8_t tag, std::string_view name) {
  const tlv::Node* f = n.Field(tag);
  if (f == nullptr) return std::nullopt;
  if (f->Type != tlv::TypeBool) return platform::Fail(malformed(name));
  return f->Element::Bool;
}

platform::Result<bool> reqBool(const tlv::Node& n, std::uint8_t tag, std::string_view name) {
  auto v = optBool(n, tag, name);
  if (!v) return platform::Fail(v.error());
  // This tests presence, not the flag: a member holding false passes and is returned as false.
  if (!*v) return platform::Fail(malformed(fmt::format("{} missing", name)));
  return **v;
}

platform::Result<const tlv::Node*> kid(const tlv::Node& n, std::uint8_t tag, std::string_view name, tlv::Type want) {
  const tlv::Node* f = n.Field(tag);
  if (f == nullptr) return f;
  if (f->Type != want) return platform::Fail(wrongType(name, f->Type, tlv::String(want)));
  return f;
}

platform::Result<const tlv::Node*> reqKid(const tlv::Node& n, std::uint8_t tag, std::string_view name,
                                          tlv::Type want) {
  auto f = kid(n, tag, name, want);
  // An error from kid, such as a wrong type, bypasses this test and is returned unchanged.
  if (f && *f == nullptr) return platform::Fail(malformed(fmt::format("{} missing", name)));
  return f;
}

void Encoder::value(tlv::Tag tag, const Value& v) {
  if (err) return;
  auto n = NodeOf(v);
  if (!n) {
    err = platform::Wrapf(n.error(), "im: value: {}", n.error().Text());
    return;
  }
  n->Write(w, tag);
}

}  // namespace internal

platform::Result<tlv::Node> NodeOf(const Value& v) { return tlv::Decode(v); }

Value ValueOf(const tlv::Node& n) {
  tlv::Writer w;
  n.Write(w, tlv::Tag{});
  auto out = std::move(w).Finish();
  // A failed write gives an empty Value, which NodeOf refuses with an unexpected EOF.
  if (!out) return {};
  return std::move(*out);
}

}  // namespace tandrel::im
