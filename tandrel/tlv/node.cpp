/*
 * Builds a tree of nodes from a TLV encoding, reads typed fields from it and writes it out again.
 * Decode runs the recursive decodeNode over one Reader and then insists that the input is used up;
 * DecodeStruct adds a check of the outermost element. The getters find their member through Field
 * and keep absent apart from unusable.
 */
#include "tandrel/tlv/node.h"

#include "tandrel/tlv/reader.h"

namespace tandrel::tlv {
namespace {

// Takes the detail as text, so callers can match ErrMalformed with Is but not the reader's error
// behind it.
platform::Error malformed(std::string_view detail) {
  return platform::Wrapf(ErrMalformed, "{}: {}", ErrMalformed.Text(), detail);
}

platform::Error fieldError(std::uint8_t n) { return malformed(fmt::format("field {}", n)); }

// Members are decoded by recursion; kMaxDepth bounds it.
platform::Result<Node> decodeNode(ByteView in, Reader& r, int depth) {
  // Taken before Next so that Raw starts at the control byte.
  const std::size_t start = r.Offset();
  auto e = r.Next();
  if (!e) {
    // A clean end of input is still an error here, because an element is due: the input is empty
    // or a container is open.
    if (platform::Is(e.error(), ErrEOF)) return platform::Fail(malformed(ErrUnexpectedEOF.Text()));
    return platform::Fail(malformed(e.error().Text()));
  }
  Node node;
  static_cast<Element&>(node) = *e;
  if (IsContainer(node.Type)) {
    // The outermost element has depth 0, so 16 nested containers pass and the 17th, at depth 16,
    // fails. A scalar at depth 16 is fine.
    if (depth >= kMaxDepth) return platform::Fail(malformed("nested too deeply"));
    for (;;) {
      auto kid = decodeNode(in, r, depth + 1);
      if (!kid) return platform::Fail(kid.error());
      // The end element comes back as an ordinary node; it closes this container and is not
      // stored.
      if (kid->Type == TypeEnd) break;
      node.Kids.push_back(std::move(*kid));
    }
  }
  node.Raw = in.subspan(start, r.Offset() - start);
  return node;
}

}  // namespace

platform::Result<Node> Decode(ByteView in) {
  Reader r = NewReader(in);
  auto node = decodeNode(in, r, 0);
  if (!node) return node;
  auto after = r.Next();
  // Another element and unreadable trailing bytes are both refused; ErrEOF is the one accepted
  // outcome.
  if (after || !platform::Is(after.error(), ErrEOF)) return platform::Fail(malformed("data after the element"));
  return node;
}

platform::Result<Node> DecodeStruct(ByteView in) {
  auto node = Decode(in);
  if (!node) return node;
  if (node->Type != TypeStruct || node->Tag.Kind != TagAnonymous) {
    return platform::Fail(malformed("not an anonymous structure"));
  }
  return node;
}

const Node* Node::Field(std::uint8_t n) const {
  const tlv::Tag want = Context(n);
  for (const Node& k : Kids) {
    // Compares the whole tag, so a profile tag with the same number does not match. With
    // duplicates, the first wins.
    if (k.Tag == want) return &k;
  }
  return nullptr;
}

platform::Result<std::optional<std::uint64_t>> Node::Uint(std::uint8_t n, std::uint64_t max) const {
  const Node* f = Field(n);
  if (f == nullptr) return std::nullopt;
  if (f->Type != TypeUint || f->Element::Uint > max) return platform::Fail(fieldError(n));
  return f->Element::Uint;
}

platform::Result<std::optional<std::int64_t>> Node::Int(std::uint8_t n) const {
  const Node* f = Field(n);
  if (f == nullptr) return std::nullopt;
  if (f->Type == TypeInt) return f->Element::Int;
  // 2^63 - 1 is the largest value that fits the signed result.
  if (f->Type == TypeUint && f->Element::Uint < (std::uint64_t{1} << 63)) {
    return static_cast<std::int64_t>(f->Element::Uint);
  }
  return platform::Fail(fieldError(n));
}

platform::Result<std::optional<bool>> Node::Bool(std::uint8_t n) const {
  const Node* f = Field(n);
  if (f == nullptr) return std::nullopt;
  if (f->Type != TypeBool) return platform::Fail(fieldError(n));
  return f->Element::Bool;
}

platform::Result<std::optional<ByteView>> Node::Bytes(std::uint8_t n, std::size_t min, std::size_t max) const {
  const Node* f = Field(n);
  if (f == nullptr) return std::nullopt;
  if (f->Type != TypeOctets || f->Data.size() < min || f->Data.size() > max) return platform::Fail(fieldError(n));
  return f->Data;
}

platform::Result<std::optional<std::string>> Node::Str(std::uint8_t n, std::size_t max) const {
  const Node* f = Field(n);
  if (f == nullptr) return std::nullopt;
  if (f->Type != TypeString || f->Data.size() > max) return platform::Fail(fieldError(n));
  return std::string(f->Data.begin(), f->Data.end());
}

void Node::Write(Writer& w, tlv::Tag tag) const {
  // Copies the element part without Kids, so the new tag leaves this node unchanged.
  Element e = *this;
  e.Tag = tag;
  w.Put(e);
  if (!IsContainer(Type)) return;
  for (const Node& k : Kids) k.Write(w, k.Tag);
  w.End();
}

}  // namespace tandrel::tlv
