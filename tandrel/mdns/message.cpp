/*
 * Turns DNS messages into values and back. Both message readers check the header, then walk the
 * sections with one offset that moves past each item read, and give up at the first fault with
 * ErrMalformed. In the other direction, the append functions add big-endian fields to the end of a
 * buffer, Marshal joins them into a message, and Packets measures each record by encoding it
 * before choosing its packet.
 */
#include "tandrel/mdns/message.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;

const platform::Error ErrMalformed = platform::Error::Sentinel("mdns: malformed message");

namespace {

constexpr std::size_t kHeader = 12;
constexpr std::size_t kMaxNameLength = 255;

// Big-endian: 0x12, 0x34 gives 0x1234. The index is not checked here, so callers must first make
// sure that off + 1 is inside the message.
std::uint16_t Get16(std::span<const std::uint8_t> m, std::size_t off) {
  return static_cast<std::uint16_t>(m[off] << 8 | m[off + 1]);
}

std::uint32_t Get32(std::span<const std::uint8_t> m, std::size_t off) {
  // Widened before shifting, as a byte promoted to int could overflow when shifted by 24.
  return static_cast<std::uint32_t>(m[off]) << 24 | static_cast<std::uint32_t>(m[off + 1]) << 16 |
         static_cast<std::uint32_t>(m[off + 2]) << 8 | m[off + 3];
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v >> 16));
  Put16(out, static_cast<std::uint16_t>(v));
}

std::size_t EncodedSize(const Record& r) {
  // Encoding for real keeps the size in step with AppendTo, at the cost of a throwaway buffer.
  std::vector<std::uint8_t> scratch;
  r.AppendTo(scratch);
  return scratch.size();
}

std::size_t EncodedSize(const Question& q) {
  std::vector<std::uint8_t> scratch;
  appendQuestion(scratch, q);
  return scratch.size();
}

// A question as it stands on the wire, class bits and all.
struct wireQuestion {
  Name name;
  std::uint16_t type;
  std::uint16_t cls;
};

// Reads the question at off and moves off past it.
Result<wireQuestion> readQuestion(std::span<const std::uint8_t> msg, std::size_t& off) {
  auto name = readName(msg, off);
  if (!name) return Fail(name.error());
  off = name->second;
  if (off + 4 > msg.size()) return Fail(ErrMalformed);
  wireQuestion q{std::move(name->first), Get16(msg, off), Get16(msg, off + 2)};
  off += 4;
  return q;
}

}  // namespace

void appendHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags, std::uint16_t qd,
                  std::uint16_t an, std::uint16_t ns, std::uint16_t ar) {
  Put16(out, id);
  Put16(out, flags);
  Put16(out, qd);
  Put16(out, an);
  Put16(out, ns);
  Put16(out, ar);
}

void Record::AppendTo(std::vector<std::uint8_t>& out) const {
  appendName(out, Name);
  Put16(out, Type);
  Put16(out, Class);
  Put32(out, TTL);
  Put16(out, static_cast<std::uint16_t>(Data.size()));
  out.insert(out.end(), Data.begin(), Data.end());
}

void appendQuestion(std::vector<std::uint8_t>& out, const Question& q) {
  appendName(out, q.Name);
  Put16(out, q.Type);
  Put16(out, kClassINET);
}

Record Address(const Name& name, const platform::net::IP& ip) {
  const platform::net::IP plain = ip.Unmap();
  const auto bytes = plain.Bytes();
  return Record{.Name = name,
                .Type = plain.Is4() ? kTypeA : kTypeAAAA,
                .Class = kClassINET,
                .TTL = 120,
                .Data = {bytes.begin(), bytes.end()}};
}

Result<std::pair<Name, std::size_t>> readName(std::span<const std::uint8_t> msg, std::size_t offset) {
  Name name;
  std::size_t cur = offset;
  // Every pointer must go strictly below the previous target (first the
  // name's own start), so reading always ends.
  std::size_t limit = offset;
  std::size_t end = 0;
  bool end_set = false;
  // Counts the encoded name, starting at 1 for the closing zero byte: 127 one-letter labels give 1
  // + 127 * 2 = 255, which just fits.
  std::size_t length = 1;
  for (;;) {
    if (cur >= msg.size()) return Fail(ErrMalformed);
    const std::uint8_t b = msg[cur];
    if (b == 0) {
      // Without a pointer the stored name ends after this zero byte; otherwise end was fixed at
      // the first pointer.
      if (!end_set) end = cur + 1;
      return std::make_pair(std::move(name), end);
    }
    switch (b & 0xc0) {
      case 0xc0: {
        if (cur + 1 >= msg.size()) return Fail(ErrMalformed);
        // The low 14 bits are the target: 0xc0, 0x2d gives 45.
        const std::size_t target = static_cast<std::size_t>(b & 0x3f) << 8 | msg[cur + 1];
        // A name starting at 25 may jump to 21 and then to 12, but not to 21 again.
        if (target >= limit) return Fail(ErrMalformed);
        limit = target;
        if (!end_set) {
          end = cur + 2;
          end_set = true;
        }
        cur = target;
        break;
      }
      case 0x40:
      case 0x80:
        return Fail(ErrMalformed);
      default: {
        // The top two bits are clear here, so a label has 1 to 63 bytes.
        const std::size_t len = b;
        if (cur + 1 + len > msg.size()) return Fail(ErrMalformed);
        length += len + 1;
        if (length > kMaxNameLength) return Fail(ErrMalformed);
        name.labels.emplace_back(reinterpret_cast<const char*>(msg.data() + cur + 1), len);
        cur += 1 + len;
        break;
      }
    }
  }
}

Result<Query> ParseQuery(std::span<const std::uint8_t> msg) {
  if (msg.size() < kHeader) return Fail(ErrMalformed);
  Query q;
  q.ID = Get16(msg, 0);
  const std::uint16_t flags = Get16(msg, 2);
  // Returned as a success with only ID set, so the caller can tell a message that is no query from
  // a broken one.
  if ((flags & 0x8000) != 0 || ((flags >> 11) & 0xf) != 0) return q;
  const std::size_t qd = Get16(msg, 4);
  std::size_t off = kHeader;
  for (std::size_t i = 0; i < qd; ++i) {
    auto one = readQuestion(msg, off);
    if (!one) return Fail(one.error());
    // The top bit is the unicast flag, so 0x8001 is class 1 with a unicast reply wanted.
    const std::uint16_t plain = one->cls & 0x7fff;
    // Skipped only after readQuestion has moved off, so the next question is still found.
    if (plain != kClassINET && plain != kClassAny) continue;
    q.Questions.push_back(Question{std::move(one->name), one->type, (one->cls & 0x8000) != 0});
  }
  q.IsQuery = true;
  return q;
}

Result<Response> parseResponse(std::span<const std::uint8_t> msg) {
  if (msg.size() < kHeader || (Get16(msg, 2) & 0x8000) == 0) return Fail(ErrMalformed);
  Response r;
  r.ID = Get16(msg, 0);
  const std::size_t qd = Get16(msg, 4);
  const std::size_t an = Get16(msg, 6);
  const std::size_t ns = Get16(msg, 8);
  const std::size_t ar = Get16(msg, 10);
  std::size_t off = kHeader;
  // Each question takes at least 5 bytes and each record 11, so a count
  // larger than the message allows fails before any work is done for it.
  for (std::size_t i = 0; i < qd; ++i) {
    auto one = readQuestion(msg, off);
    if (!one) return Fail(one.error());
    r.Questions.push_back(Question{std::move(one->name), one->type, false});
  }
  // Authority records are read too, since only their lengths show where the additional section
  // starts. With 2 answers, 1 authority and 1 additional record, indexes 0 and 1 are answers, 2 is
  // dropped and 3 is additional.
  for (std::size_t i = 0; i < an + ns + ar; ++i) {
    auto name = readName(msg, off);
    if (!name) return Fail(name.error());
    off = name->second;
    if (off + 10 > msg.size()) return Fail(ErrMalformed);
    Record rec;
    rec.Name = std::move(name->first);
    rec.Type = Get16(msg, off);
    rec.Class = Get16(msg, off + 2);
    rec.TTL = Get32(msg, off + 4);
    const std::size_t len = Get16(msg, off + 8);
    off += 10;
    if (off + len > msg.size()) return Fail(ErrMalformed);
    rec.Data.assign(msg.begin() + static_cast<std::ptrdiff_t>(off),
                    msg.begin() + static_cast<std::ptrdiff_t>(off + len));
    rec.DataOffset = off;
    off += len;
    if (i < an) {
      r.Answers.push_back(std::move(rec));
    } else if (i >= an + ns) {
      r.Additional.push_back(std::move(rec));
    }
  }
  return r;
}

std::vector<std::uint8_t> Response::Marshal() const {
  std::vector<std::uint8_t> out;
  out.reserve(512);
  appendHeader(out, ID, 0x8400, static_cast<std::uint16_t>(Questions.size()),
               static_cast<std::uint16_t>(Answers.size()), 0, static_cast<std::uint16_t>(Additional.size()));
  for (const auto& q : Questions) appendQuestion(out, q);
  for (const auto& r : Answers) r.AppendTo(out);
  for (const auto& r : Additional) r.AppendTo(out);
  return out;
}

// The pointers refer into this Response, so they hold only while it lives and its two lists stay
// unchanged.
std::vector<const Record*> Response::Records() const {
  std::vector<const Record*> out;
  out.reserve(Answers.size() + Additional.size());
  for (const auto& a : Answers) out.push_back(&a);
  for (const auto& a : Additional) out.push_back(&a);
  return out;
}

std::vector<std::vector<std::uint8_t>> Response::Packets() const {
  std::vector<std::vector<std::uint8_t>> out;
  Response cur{.ID = ID, .Questions = Questions};
  std::size_t size = kHeader;
  for (const auto& q : Questions) size += EncodedSize(q);
  for (const auto& a : Answers) {
    const std::size_t n = EncodedSize(a);
    // The second condition keeps an oversized answer from flushing a packet that has no answers
    // yet. With 62 bytes of header and question and answers of 100 bytes, 13 answers make 1362
    // bytes and the 14th starts a new packet.
    if (size + n > kMaxPacket && !cur.Answers.empty()) {
      out.push_back(cur.Marshal());
      cur = Response{.ID = ID};
      size = kHeader;
    }
    cur.Answers.push_back(a);
    size += n;
  }
  for (const auto& a : Additional) {
    const std::size_t n = EncodedSize(a);
    // The loop goes on after a record that does not fit: with 1012 bytes used, one of 500 is
    // passed over, but a later one of 400 still goes in.
    if (size + n > kMaxPacket) continue;
    cur.Additional.push_back(a);
    size += n;
  }
  out.push_back(cur.Marshal());
  return out;
}

}  // namespace tandrel::mdns
