#pragma once
// The JSON forms of the accessory database, of characteristic objects (in
// reads, writes and events) and of values; the configuration hash; and the
// "aid.iid" identifiers of read queries.
//
// Every body is compact JSON with members in a fixed order, texts escaped as
// the program's JSON writer does and doubles in their shortest form.
//
// Thread-safety: the functions keep no state; database reads characteristic
// values (calling OnRead) as Characteristic::read does.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pellow/hap/accessory.h"

namespace pellow::hap {

using AccessoryList = std::vector<std::shared_ptr<Accessory>>;

// One characteristic object; empty members are left out, except that "iid"
// is always written and "ev" and "status" whenever they are filled in.
struct charObj {
  std::uint64_t aid = 0;
  std::uint64_t iid = 0;
  std::string type;
  std::vector<std::string> perms;
  std::string format;
  std::optional<std::string> value;  // raw JSON text
  std::string unit;
  std::optional<double> min, max, step;
  std::int64_t maxLen = 0;
  std::vector<std::int64_t> valid;
  std::optional<bool> ev;
  std::optional<std::int64_t> status;
};

void appendChar(std::string& out, const charObj& o);
// {"characteristics":[...]} of the objects.
[[nodiscard]] std::string charsBody(const std::vector<charObj>& objs);

// Fills in the metadata of c: type and permissions only when typeAndPerms.
void meta(const Characteristic& c, charObj& o, bool typeAndPerms, bool rest);

// The JSON text of a value; none for a double that JSON cannot hold.
[[nodiscard]] std::optional<std::string> rawValue(const Value& v);

// {"accessories":[...]}; with values every "pr" characteristic is read.
[[nodiscard]] std::string database(const AccessoryList& list, bool withValues);

// SHA-256 of the database without values, 64 lower-case hex digits.
[[nodiscard]] std::string configHash(const AccessoryList& list);

// "aid.iid", both unsigned decimal numbers of at most 64 bits.
[[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> parseID(std::string_view text);

}  // namespace pellow::hap
