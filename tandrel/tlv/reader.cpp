/*
 * Decodes TLV bytes by moving one offset forward through the input. Next reads the control byte,
 * then the tag, then any value, and every field after the control byte goes through take, so
 * bounds are checked before bytes are touched. The stack of open container types is pushed and
 * popped by Next alone, and it decides whether running out of input is a normal end or a
 * truncation. Bytes consumed before a failure are not given back.
 */
#include "tandrel/tlv/reader.h"

#include <bit>

#include "tandrel/tlv/wire.h"

namespace tandrel::tlv {

platform::Result<ByteView> Reader::take(std::size_t n) {
  // Compared against what is left, so no length can overflow the offset.
  if (n > in_.size() - off_) return platform::Fail(ErrUnexpectedEOF);
  ByteView out = in_.subspan(off_, n);
  off_ += n;
  return out;
}

// n must be at most 8, or the shift would reach 64 bits.
platform::Result<std::uint64_t> Reader::takeNumber(std::size_t n) {
  auto b = take(n);
  if (!b) return platform::Fail(b.error());
  std::uint64_t v = 0;
  // The first byte is the lowest: 90 2f gives 0x2F90. The cast comes before the shift because a
  // promoted int could not hold the upper bytes.
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>((*b)[i]) << (8 * i);
  return v;
}

platform::Result<Element> Reader::Next() {
  if (off_ >= in_.size()) return platform::Fail(stack_.empty() ? ErrEOF : ErrUnexpectedEOF);
  // 0xC4 splits into tag control 6 and type 4: a fully qualified tag, then a one-byte unsigned
  // value.
  const std::uint8_t control = in_[off_++];
  const std::uint8_t tag_control = control >> 5;
  const std::uint8_t type = control & 0x1F;

  Element e;
  if (tag_control == wire::kContext) {
    auto n = takeNumber(1);
    if (!n) return platform::Fail(n.error());
    e.Tag = Context(static_cast<std::uint8_t>(*n));
  } else if (tag_control != wire::kAnonymous) {
    std::uint32_t profile = 0;
    std::size_t number_len = wire::kTagLen[tag_control];
    if (tag_control == wire::kImplicitShort || tag_control == wire::kImplicitLong) {
      profile = ImplicitProfile;
    } else if (tag_control == wire::kFullShort || tag_control == wire::kFullLong) {
      auto vendor = takeNumber(2);
      if (!vendor) return platform::Fail(vendor.error());
      auto number = takeNumber(2);
      if (!number) return platform::Fail(number.error());
      profile = static_cast<std::uint32_t>(*vendor << 16 | *number);
      // The table counts vendor and profile bytes too. With those four already read, 6 leaves a
      // 2-byte number and 8 leaves a 4-byte one.
      number_len -= 4;
    }
    auto n = takeNumber(number_len);
    if (!n) return platform::Fail(n.error());
    e.Tag = Tag{TagProfile, profile, static_cast<std::uint32_t>(*n)};
  }

  switch (type) {
    case wire::kInt8:
    case wire::kInt8 + 1:
    case wire::kInt8 + 2:
    case wire::kInt8 + 3: {
      const int bytes = 1 << (type - wire::kInt8);
      auto v = takeNumber(bytes);
      if (!v) return platform::Fail(v.error());
      // Sign-extend from the element's width.
      const int shift = 64 - 8 * bytes;
      e.Type = TypeInt;
      // For the byte 0xEF shift is 56: the left shift puts its sign bit at bit 63 and the right
      // shift copies it down, giving -17.
      e.Int = static_cast<std::int64_t>(*v << shift) >> shift;
      return e;
    }
    case wire::kUint8:
    case wire::kUint8 + 1:
    case wire::kUint8 + 2:
    case wire::kUint8 + 3: {
      auto v = takeNumber(std::size_t{1} << (type - wire::kUint8));
      if (!v) return platform::Fail(v.error());
      e.Type = TypeUint;
      e.Uint = *v;
      return e;
    }
    case wire::kFalse:
    case wire::kTrue:
      e.Type = TypeBool;
      e.Bool = type == wire::kTrue;
      return e;
    case wire::kFloat32: {
      auto v = takeNumber(4);
      if (!v) return platform::Fail(v.error());
      e.Type = TypeFloat32;
      e.Float = std::bit_cast<float>(static_cast<std::uint32_t>(*v));
      return e;
    }
    case wire::kFloat64: {
      auto v = takeNumber(8);
      if (!v) return platform::Fail(v.error());
      e.Type = TypeFloat64;
      e.Float = std::bit_cast<double>(*v);
      return e;
    }
    case wire::kString1:
    case wire::kString1 + 1:
    case wire::kString1 + 2:
    case wire::kString1 + 3:
    case wire::kOctets1:
    case wire::kOctets1 + 1:
    case wire::kOctets1 + 2:
    case wire::kOctets1 + 3: {
      const bool text = type < wire::kOctets1;
      // The offset from the first code is the width of the length field: 0x12 is octets with code
      // 2, so a 4-byte length.
      const int code = (type - (text ? wire::kString1 : wire::kOctets1));
      auto len = takeNumber(std::size_t{1} << code);
      if (!len) return platform::Fail(len.error());
      // Tested as 64 bits, before the cast below could cut a huge length down to a small one where
      // size_t is narrower.
      if (*len > in_.size() - off_) return platform::Fail(ErrUnexpectedEOF);
      auto data = take(static_cast<std::size_t>(*len));
      if (!data) return platform::Fail(data.error());
      e.Type = text ? TypeString : TypeOctets;
      e.Data = *data;
      return e;
    }
    case wire::kNull:
      e.Type = TypeNull;
      return e;
    case wire::kStruct:
    case wire::kArray:
    case wire::kList:
      e.Type = type == wire::kStruct ? TypeStruct : type == wire::kArray ? TypeArray : TypeList;
      stack_.push_back(e.Type);
      return e;
    case wire::kEnd:
      // Tested before the stack, so a tagged end outside any container reports the tag, not the
      // imbalance.
      if (e.Tag.Kind != TagAnonymous) {
        return platform::Fail(platform::Wrapf(ErrTagNotAllowed, "{}: tagged end of container", ErrTagNotAllowed.Text()));
      }
      if (stack_.empty()) return platform::Fail(ErrUnbalanced);
      stack_.pop_back();
      e.Type = TypeEnd;
      return e;
    default:
      // The tag has been read by now, so a reserved type whose tag is cut short reports
      // ErrUnexpectedEOF instead.
      return platform::Fail(platform::Wrapf(ErrReservedType, "{} 0x{:02X}", ErrReservedType.Text(), type));
  }
}

}  // namespace tandrel::tlv
