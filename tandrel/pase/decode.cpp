#include "tandrel/pase/decode.h"

#include "tandrel/pase/errors.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/reader.h"

namespace tandrel::pase::internal {
namespace {

// Reads members up to the end of the open container. Nesting is capped like
// the TLV tree decoder's, so hostile input cannot run the stack out.
platform::Result<void> readContainer(tlv::Reader& r, node& parent, int depth) {
  for (;;) {
    auto e = r.Next();
    if (!e) return platform::Fail(platform::Wrap(e.error(), "pase"));
    if (e->Type == tlv::TypeEnd) return {};
    node child{*e, {}};
    if (tlv::IsContainer(e->Type)) {
      if (depth >= tlv::kMaxDepth) return platform::Fail(ErrMalformed);
      if (auto rc = readContainer(r, child, depth + 1); !rc) return rc;
    }
    parent.kids.push_back(std::move(child));
  }
}

}  // namespace

platform::Result<void> decodeStruct(tlv::ByteView payload, node& root) {
  tlv::Reader r = tlv::NewReader(payload);
  auto e = r.Next();
  if (!e) return platform::Fail(platform::Wrap(e.error(), "pase"));
  if (e->Type != tlv::TypeStruct || e->Tag.Kind != tlv::TagAnonymous) return platform::Fail(ErrMalformed);
  root = node{*e, {}};
  if (auto rc = readContainer(r, root, 1); !rc) return rc;
  auto after = r.Next();
  if (after || !platform::Is(after.error(), tlv::ErrEOF)) {
    return platform::Fail("pase: data after the message structure");
  }
  return {};
}

platform::Result<FieldMap> fields(const node& n) {
  FieldMap m;
  for (const node& k : n.kids) {
    if (k.el.Tag.Kind != tlv::TagContext) continue;
    const auto tag = static_cast<std::uint8_t>(k.el.Tag.Number);
    if (m.at_[tag] != nullptr) return platform::Fail(platform::Errorf("pase: field {} repeated", tag));
    m.at_[tag] = &k;
  }
  return m;
}

platform::Result<std::optional<std::uint64_t>> FieldMap::uint(std::uint8_t tag, std::uint64_t largest) const {
  const node* n = at_[tag];
  if (n == nullptr) return std::optional<std::uint64_t>{};
  if (n->el.Type != tlv::TypeUint || n->el.Uint > largest) {
    return platform::Fail(platform::Errorf("pase: field {} is not an unsigned integer up to {}", tag, largest));
  }
  return std::optional<std::uint64_t>{n->el.Uint};
}

platform::Result<std::uint64_t> FieldMap::reqUint(std::uint8_t tag, std::uint64_t largest) const {
  auto v = uint(tag, largest);
  if (!v) return platform::Fail(v.error());
  if (!*v) return platform::Fail(platform::Errorf("pase: field {} missing", tag));
  return **v;
}

platform::Result<bool> FieldMap::reqBool(std::uint8_t tag) const {
  const node* n = at_[tag];
  if (n == nullptr || n->el.Type != tlv::TypeBool) {
    return platform::Fail(platform::Errorf("pase: field {} is not a boolean", tag));
  }
  return n->el.Bool;
}

platform::Result<std::vector<std::uint8_t>> FieldMap::fixedBytes(std::uint8_t tag, std::size_t len) const {
  const node* n = at_[tag];
  if (n == nullptr || n->el.Type != tlv::TypeOctets || n->el.Data.size() != len) {
    return platform::Fail(platform::Errorf("pase: field {} is not a {}-byte octet string", tag, len));
  }
  return std::vector<std::uint8_t>(n->el.Data.begin(), n->el.Data.end());
}

platform::Result<SessionParams> readSessionParams(const node& n) {
  if (n.el.Type != tlv::TypeStruct) return platform::Fail(ErrMalformed);
  auto f = fields(n);
  if (!f) return platform::Fail(f.error());
  SessionParams p;
  for (std::uint8_t tag = 1; tag <= 7; ++tag) {
    auto v = f->uint(tag, kParamMax[tag]);
    if (!v) return platform::Fail(v.error());
    if (*v) SetParam(p, tag, **v);
  }
  return p;
}

}  // namespace tandrel::pase::internal
