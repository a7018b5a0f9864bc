#pragma once
// Reader walks a Matter TLV encoding one element at a time without copying.
// It is a forward cursor: a container element is returned by itself, its
// members follow in later calls, and an element of TypeEnd closes it.
//
//   tlv::Reader r = tlv::NewReader(bytes);
//   for (;;) {
//     auto e = r.Next();
//     if (!e) { if (platform::Is(e.error(), tlv::ErrEOF)) break; return ...; }
//     ...
//   }
//
// The Reader checks the encoding only: it does not check which tags a
// container's members carry, their order, duplicates, or the UTF-8 of strings.
//
// Thread-safety: none; one task owns a Reader.
// Lifetime: the input bytes must outlive the Reader and every Element::Data
// it returns.
// Errors of Next: ErrEOF when the input is used up with no container open;
// ErrUnexpectedEOF when it ends inside an element or with a container open;
// ErrUnbalanced for an end byte with no container open; ErrTagNotAllowed
// (wrapped) for a tagged end byte; ErrReservedType (wrapped) for element types
// 0x19..0x1F. After an error the Reader's position is unspecified.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/error.h"
#include "tandrel/tlv/types.h"

namespace tandrel::tlv {

class Reader {
 public:
  // The profile given to implicit-profile tags.
  std::uint32_t ImplicitProfile = 0;

  explicit Reader(ByteView in) : in_(in) {}

  [[nodiscard]] platform::Result<Element> Next();

  // Bytes consumed so far.
  [[nodiscard]] std::size_t Offset() const { return off_; }
  // Containers opened and not yet closed.
  [[nodiscard]] std::size_t Depth() const { return stack_.size(); }

 private:
  [[nodiscard]] platform::Result<ByteView> take(std::size_t n);
  [[nodiscard]] platform::Result<std::uint64_t> takeNumber(std::size_t n);

  ByteView in_;
  std::size_t off_ = 0;
  std::vector<Type> stack_;
};

// A Reader over in with ImplicitProfile 0 and no open container.
[[nodiscard]] inline Reader NewReader(ByteView in) { return Reader(in); }

}  // namespace tandrel::tlv
