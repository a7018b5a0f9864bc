#pragma once
// Writer appends Matter TLV elements to a byte buffer and refuses ill-formed
// output: an anonymous member of a structure, a tagged member of an array, a
// context tag above 255, an end with no container open, a container left open.
//
//   tlv::Writer w;
//   w.StartStruct(tlv::Tag{});
//   w.Uint(tlv::Context(1), 5);
//   w.End();
//   auto bytes = std::move(w).Finish();   // 15 24 01 05 18
//
// Integers and lengths take the smallest width that holds them. A profile tag
// is written in the common form for profile 0, in the implicit form when
// UseImplicitProfile is set and the profile equals ImplicitProfile, and fully
// qualified otherwise.
//
// Thread-safety: none; one task owns a Writer.
// Lifetime: the zero Writer is ready; it serves one encoding and is finished once.
// Errors: no call returns one. The first fault sticks, nothing of the faulty
// element or any later one is written, and Finish returns the fault.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "tandrel/tlv/types.h"

namespace tandrel::tlv {

class Writer {
 public:
  // Settings for profile tags; see the file comment.
  std::uint32_t ImplicitProfile = 0;
  bool UseImplicitProfile = false;

  void Int(Tag tag, std::int64_t v);
  void Uint(Tag tag, std::uint64_t v);
  void Bool(Tag tag, bool v);
  void Float32(Tag tag, float v);
  void Float64(Tag tag, double v);
  // The bytes are written as they are; no UTF-8 check.
  void String(Tag tag, std::string_view v);
  void OctetString(Tag tag, ByteView v);
  void Null(Tag tag);

  void StartStruct(Tag tag);
  void StartArray(Tag tag);
  void StartList(Tag tag);
  // Closes the innermost open container.
  void End();

  // Writes e by its Type: scalars as above (TypeFloat32 narrows Float), a
  // container type opens that container, TypeEnd closes one. Another Type is
  // the fault "tlv: cannot write Type(%d)".
  void Put(const Element& e);

  // The encoding, handed over without a copy; or the first fault; or
  // ErrUnbalanced while a container is still open. Never partial output.
  [[nodiscard]] platform::Result<Bytes> Finish() &&;

 private:
  bool head(Tag tag, std::uint8_t type);
  void open(Tag tag, std::uint8_t type, Type kind);
  void fail(platform::Error e);
  void appendSized(std::uint64_t v, int code);

  Bytes buf_;
  std::vector<Type> stack_;
  std::optional<platform::Error> err_;
};

}  // namespace tandrel::tlv
