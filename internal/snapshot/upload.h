#pragma once
// Reading an uploaded document in one pass that keeps only the members a
// snapshot has: an upload may be 30 MiB, and its unknown members, read into
// a whole JSON tree, would take some thirty times that. Internal to the
// package.
//
// A member is found the way json::Find finds it in the whole document: the
// exact name, else the spelling that differs only in ASCII letter case and
// comes first in byte order; a name repeated keeps its last value.
//
// Thread-safety: plain functions and values.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "internal/snapshot/snapshot.h"

namespace brivanta::snapshot {

// What a kept value is; kOther covers every kind a member must not have.
enum class JsonKind { kAbsent, kNull, kText, kInt, kUint, kObject, kOther };

struct Scalar {
  JsonKind kind = JsonKind::kAbsent;
  std::string text;
  std::int64_t i = 0;
  std::uint64_t u = 0;

  // False for a member of the wrong kind; null or absent leave out as it is.
  [[nodiscard]] bool Text(std::string& out) const;
  [[nodiscard]] bool Int(std::int64_t& out) const;
};

// The "files" member: kObject with its entries by path, at most one more
// than a snapshot may hold (an upload with more is refused all the same).
struct FilesMember {
  JsonKind kind = JsonKind::kAbsent;
  std::map<std::string, Scalar> entries;
};

// The members of a helper snapshot.
struct Members {
  Scalar format, version, name, helperVersion, created;
  FilesMember files;
};

struct HelperMember {
  JsonKind kind = JsonKind::kAbsent;
  Members members;
};

struct Upload {
  bool object = false;  // the document is an object
  Members top;
  HelperMember helper;  // the companion app's wrapper
};

// The upload's members, or none when it isn't one JSON value.
[[nodiscard]] std::optional<Upload> readUpload(std::string_view text);

// Fills s from a helper snapshot's members; false when one has the wrong
// kind, a created time doesn't read, or a file isn't base64.
[[nodiscard]] bool decodeHelper(const Members& m, Snapshot& s);

// The number of elements of the "Fabrics" array of a state.json; 0 when it
// has none or isn't JSON.
[[nodiscard]] int countFabrics(std::string_view text);

}  // namespace brivanta::snapshot
