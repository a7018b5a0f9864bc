/*
 * Encodes elements by appending to one buffer. A value method picks its type code and calls head,
 * which checks the tag against the innermost open container and writes the control byte and tag;
 * value bytes follow only if head returns true. The first fault is kept in err_ and turns later
 * writes into no-ops, so a caller can write a whole message and learn the outcome once, from
 * Finish.
 */
#include "tandrel/tlv/writer.h"

#include <bit>
#include <utility>

#include "tandrel/tlv/wire.h"

namespace tandrel::tlv {
namespace {

// Width code 0..3 (1, 2, 4, 8 bytes) of an unsigned value or a length.
int sizeCode(std::uint64_t v) {
  // The smallest width that fits wins: 255 gives code 0 and 256 gives code 1.
  if (v < 0x100) return 0;
  if (v <= 0xFFFF) return 1;
  if (v <= 0xFFFFFFFF) return 2;
  return 3;
}

// Signed values need their own limits: 128 takes two bytes, because the single byte 0x80 would
// read back as -128.
int intSizeCode(std::int64_t v) {
  if (v >= -128 && v <= 127) return 0;
  if (v >= -32768 && v <= 32767) return 1;
  if (v >= INT32_MIN && v <= INT32_MAX) return 2;
  return 3;
}

platform::Error tagError(std::string_view detail) {
  return platform::Wrapf(ErrTagNotAllowed, "{}: {}", ErrTagNotAllowed.Text(), detail);
}

}  // namespace

void Writer::fail(platform::Error e) {
  // Later faults are dropped, so Finish reports the one that came first.
  if (!err_) err_ = std::move(e);
}

void Writer::appendSized(std::uint64_t v, int code) {
  // The code is a power of two: code 1 writes two bytes, low byte first, so 300 becomes 2c 01.
  const int n = 1 << code;
  for (int i = 0; i < n; ++i) buf_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes the control byte and the tag; false (with the fault kept) when the
// element must not be written.
bool Writer::head(Tag tag, std::uint8_t type) {
  if (err_) return false;
  // Lists and the top level accept tagged and anonymous elements alike, so only structures and
  // arrays are tested.
  if (!stack_.empty()) {
    const Type in = stack_.back();
    if (in == TypeStruct && tag.Kind == TagAnonymous) {
      fail(tagError("anonymous structure member"));
      return false;
    }
    if (in == TypeArray && tag.Kind != TagAnonymous) {
      fail(tagError(fmt::format("array member tagged {}", tag.String())));
      return false;
    }
  }
  switch (tag.Kind) {
    case TagAnonymous:
      buf_.push_back(wire::Control(wire::kAnonymous, type));
      return true;
    case TagContext:
      // Number has 32 bits but the wire form has one byte; 256 would otherwise be written as 0.
      if (tag.Number > 0xFF) {
        fail(tagError(fmt::format("context tag {}", tag.Number)));
        return false;
      }
      buf_.push_back(wire::Control(wire::kContext, type));
      buf_.push_back(static_cast<std::uint8_t>(tag.Number));
      return true;
    case TagProfile: {
      std::uint8_t control = wire::kFullShort;
      // Tested before the implicit profile, so profile 0 takes the common form even when
      // ImplicitProfile is also 0.
      if (tag.Profile == 0) {
        control = wire::kCommonShort;
      } else if (UseImplicitProfile && tag.Profile == ImplicitProfile) {
        control = wire::kImplicitShort;
      }
      const bool wide = tag.Number > 0xFFFF;
      // Each long form's code is one above its short form. A full tag with number 2857762541 moves
      // from 6 to 7, and its number takes four bytes.
      if (wide) ++control;
      buf_.push_back(wire::Control(control, type));
      if (control >= wire::kFullShort) {
        appendSized(tag.Profile >> 16, 1);
        appendSized(tag.Profile & 0xFFFF, 1);
      }
      appendSized(tag.Number, wide ? 2 : 1);
      return true;
    }
  }
  fail(tagError(fmt::format("unknown tag kind {}", static_cast<int>(tag.Kind))));
  return false;
}

void Writer::open(Tag tag, std::uint8_t type, Type kind) {
  // Pushed after head, so the container's own tag is judged by its parent, and a refused container
  // leaves the stack unchanged.
  if (head(tag, type)) stack_.push_back(kind);
}

void Writer::Int(Tag tag, std::int64_t v) {
  const int code = intSizeCode(v);
  if (head(tag, static_cast<std::uint8_t>(wire::kInt8 + code))) {
    // The cast keeps the two's complement bits, of which the low bytes are written: -17 with code
    // 0 becomes ef.
    appendSized(static_cast<std::uint64_t>(v), code);
  }
}

void Writer::Uint(Tag tag, std::uint64_t v) {
  const int code = sizeCode(v);
  if (head(tag, static_cast<std::uint8_t>(wire::kUint8 + code))) appendSized(v, code);
}

void Writer::Bool(Tag tag, bool v) { head(tag, v ? wire::kTrue : wire::kFalse); }

void Writer::Float32(Tag tag, float v) {
  // Floats have a fixed width, so the code is a constant: 2 for four bytes here, 3 for eight in
  // Float64.
  if (head(tag, wire::kFloat32)) appendSized(std::bit_cast<std::uint32_t>(v), 2);
}

void Writer::Float64(Tag tag, double v) {
  if (head(tag, wire::kFloat64)) appendSized(std::bit_cast<std::uint64_t>(v), 3);
}

void Writer::String(Tag tag, std::string_view v) {
  const int code = sizeCode(v.size());
  if (!head(tag, static_cast<std::uint8_t>(wire::kString1 + code))) return;
  appendSized(v.size(), code);
  buf_.insert(buf_.end(), v.begin(), v.end());
}

void Writer::OctetString(Tag tag, ByteView v) {
  const int code = sizeCode(v.size());
  if (!head(tag, static_cast<std::uint8_t>(wire::kOctets1 + code))) return;
  appendSized(v.size(), code);
  buf_.insert(buf_.end(), v.begin(), v.end());
}

void Writer::Null(Tag tag) { head(tag, wire::kNull); }

void Writer::StartStruct(Tag tag) { open(tag, wire::kStruct, TypeStruct); }
void Writer::StartArray(Tag tag) { open(tag, wire::kArray, TypeArray); }
void Writer::StartList(Tag tag) { open(tag, wire::kList, TypeList); }

void Writer::End() {
  if (err_) return;
  if (stack_.empty()) {
    fail(ErrUnbalanced);
    return;
  }
  stack_.pop_back();
  // Written without head, which would refuse an untagged element inside a structure.
  buf_.push_back(wire::kEnd);
}

void Writer::Put(const Element& e) {
  switch (e.Type) {
    case TypeInt:
      return Int(e.Tag, e.Int);
    case TypeUint:
      return Uint(e.Tag, e.Uint);
    case TypeBool:
      return Bool(e.Tag, e.Bool);
    case TypeFloat32:
      // A value the reader widened from float32 narrows back to the same number.
      return Float32(e.Tag, static_cast<float>(e.Float));
    case TypeFloat64:
      return Float64(e.Tag, e.Float);
    case TypeString:
      return String(e.Tag, std::string_view(reinterpret_cast<const char*>(e.Data.data()), e.Data.size()));
    case TypeOctets:
      return OctetString(e.Tag, e.Data);
    case TypeNull:
      return Null(e.Tag);
    case TypeStruct:
      return StartStruct(e.Tag);
    case TypeArray:
      return StartArray(e.Tag);
    case TypeList:
      return StartList(e.Tag);
    case TypeEnd:
      // End takes no tag, so e.Tag plays no part here.
      return End();
  }
  if (!err_) fail(platform::Errorf("tlv: cannot write {}", tlv::String(e.Type)));
}

// Callable only on an rvalue, because success moves the buffer out. A kept fault is returned ahead
// of the check for open containers.
platform::Result<Bytes> Writer::Finish() && {
  if (err_) return platform::Fail(*err_);
  if (!stack_.empty()) return platform::Fail(ErrUnbalanced);
  return std::move(buf_);
}

}  // namespace tandrel::tlv
