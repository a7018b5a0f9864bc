#pragma once
// The DNS message format (RFC 1035) as multicast DNS (RFC 6762) and DNS-SD
// (RFC 6763) use it: resource records, questions, the reading of queries and
// responses and the writing of responses cut into datagram-sized packets.
// Names are written uncompressed, so a record's size is known from the record
// alone; compression pointers are followed when reading, strictly backwards,
// so a hostile message cannot make a name read loop.
//
// Thread-safety: pure functions over values.
// Errors: every structural fault of a message is ErrMalformed, compared by
// identity; callers drop such messages.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"
#include "tandrel/mdns/name.h"

namespace tandrel::mdns {

extern const platform::Error ErrMalformed;  // "mdns: malformed message"

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePTR = 12;
inline constexpr std::uint16_t kTypeTXT = 16;
inline constexpr std::uint16_t kTypeAAAA = 28;
inline constexpr std::uint16_t kTypeSRV = 33;
inline constexpr std::uint16_t kTypeANY = 255;  // questions only
inline constexpr std::uint16_t kClassINET = 1;
inline constexpr std::uint16_t kClassAny = 255;
inline constexpr std::uint16_t kCacheFlush = 0x8000;  // top bit of a record's class

// Largest packet Packets makes, where the records allow it.
inline constexpr std::size_t kMaxPacket = 1452;

struct Record {
  mdns::Name Name;
  std::uint16_t Type = 0;
  std::uint16_t Class = 0;  // top bit: cache flush
  std::uint32_t TTL = 0;    // 0: goodbye
  // Wire form. Names inside data built here are uncompressed; in a parsed
  // record they may hold compression pointers into the whole message, so
  // DataOffset (the data's offset in that message) stays known for readName.
  std::vector<std::uint8_t> Data{};
  std::size_t DataOffset = 0;

  // Appends the record's wire form.
  void AppendTo(std::vector<std::uint8_t>& out) const;
};

struct Question {
  mdns::Name Name;
  std::uint16_t Type = 0;
  bool Unicast = false;  // the unicast-response bit; never written
};

struct Response {
  std::uint16_t ID = 0;
  std::vector<Question> Questions{};
  std::vector<Record> Answers{};
  std::vector<Record> Additional{};

  // The whole message: flags 0x8400 (response, authoritative), no authority
  // records.
  [[nodiscard]] std::vector<std::uint8_t> Marshal() const;
  // The message cut into packets of at most kMaxPacket bytes where the
  // records allow it: answers fill packets in order (a single answer larger
  // than the limit still goes, alone); only the first packet carries the
  // questions; additional records go into the last packet while they fit,
  // the others are left out. Always at least one packet.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> Packets() const;
  // The answers, then the additional records, each in the order they came.
  [[nodiscard]] std::vector<const Record*> Records() const;
};

// What ParseQuery read.
struct Query {
  std::uint16_t ID = 0;
  // Questions of class Internet or any class, in order; others are skipped.
  std::vector<Question> Questions;
  // False for a response or an opcode other than 0 (then no questions).
  bool IsQuery = false;
};

// The address record of a host for one IP: A for IPv4 (also in IPv6 form),
// AAAA otherwise, class Internet, TTL 120; any zone is dropped.
[[nodiscard]] Record Address(const Name& name, const platform::net::IP& ip);

// Reads the questions of a query. The answer, authority and additional
// sections are not read.
[[nodiscard]] platform::Result<Query> ParseQuery(std::span<const std::uint8_t> msg);

// Reads the name starting at offset; gives it and the offset just past where
// it is stored (past its first compression pointer, when it has one).
[[nodiscard]] platform::Result<std::pair<Name, std::size_t>> readName(std::span<const std::uint8_t> msg,
                                                                      std::size_t offset);

// Reads a received response: questions (Unicast false), answers and
// additional records; authority records are dropped.
[[nodiscard]] platform::Result<Response> parseResponse(std::span<const std::uint8_t> msg);

// The question wire form: the name, its type, class Internet (the
// unicast-response bit is never set).
void appendQuestion(std::vector<std::uint8_t>& out, const Question& q);

// A 12-byte header.
void appendHeader(std::vector<std::uint8_t>& out, std::uint16_t id, std::uint16_t flags, std::uint16_t qd,
                  std::uint16_t an, std::uint16_t ns, std::uint16_t ar);

}  // namespace tandrel::mdns
