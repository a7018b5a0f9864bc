/*
 * Reads an upload with nlohmann's SAX parser, keeping the few members a snapshot has and passing
 * over the rest without building a tree. In UploadReader a key event chooses where the next value
 * goes and the value event stores it there, so the two work as a pair. readUpload returns what was
 * kept; decodeHelper then checks the kinds and fills a Snapshot. countFabrics runs a second,
 * smaller reader over a state.json. Both readers decide between spellings of a name through
 * Claims, so they agree on which member counts.
 */
#include "internal/snapshot/upload.h"

#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/rfc3339.h"
#include "platform/strings.h"

namespace brivanta::snapshot {

bool Scalar::Text(std::string& out) const {
  if (kind == JsonKind::kAbsent || kind == JsonKind::kNull) return true;
  if (kind != JsonKind::kText) return false;
  out = text;
  return true;
}

bool Scalar::Int(std::int64_t& out) const {
  if (kind == JsonKind::kAbsent || kind == JsonKind::kNull) return true;
  if (kind == JsonKind::kInt) {
    out = i;
    return true;
  }
  // The parser reports integers without a minus sign as unsigned, so an ordinary version 1 comes
  // through here. 9223372036854775808 fits u but not out, and is refused rather than wrapped to a
  // negative number.
  if (kind == JsonKind::kUint && u <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(u);
    return true;
  }
  return false;
}

namespace {

using Json = platform::json::Json;

// The spelling of a name that holds its member so far.
struct Spelling {
  bool set = false;
  bool exact = false;
  std::string key;

  // Whether the member read under k now takes the place of the one held.
  [[nodiscard]] bool TakesOver(std::string_view k, bool isExact) const {
    if (!set || isExact) return true;
    if (exact) return false;
    // Equality counts, so that a repeated spelling keeps its last value. With Format held, FORMAT
    // takes over, as O sorts before o; with FORMAT held, Format doesn't.
    return k <= key;
  }
  void Take(std::string_view k, bool isExact) {
    set = true;
    exact = isExact;
    key = std::string(k);
  }
};

// Whether k names name, and then whether it takes the member over.
bool Claims(Spelling& sp, std::string_view k, std::string_view name) {
  if (!platform::EqualFoldASCII(k, name)) return false;
  const bool exact = k == name;
  if (!sp.TakesOver(k, exact)) return false;
  sp.Take(k, exact);
  return true;
}

// A SAX reader of nlohmann's parser that keeps the members of Upload and
// passes over everything else, counting only how deep it is in what it
// passes over.
class UploadReader {
 public:
  Upload doc;

  bool null() { return scalar(JsonKind::kNull, [](Scalar&) {}); }
  bool boolean(bool) { return scalar(JsonKind::kOther, [](Scalar&) {}); }
  bool number_integer(std::int64_t v) {
    return scalar(JsonKind::kInt, [v](Scalar& s) { s.i = v; });
  }
  bool number_unsigned(std::uint64_t v) {
    return scalar(JsonKind::kUint, [v](Scalar& s) { s.u = v; });
  }
  // 1.0 comes here too, as does an integer too large for 64 bits, so neither can serve as a
  // version.
  bool number_float(double, const std::string&) { return scalar(JsonKind::kOther, [](Scalar&) {}); }
  bool string(std::string& v) {
    return scalar(JsonKind::kText, [&v](Scalar& s) { s.text = std::move(v); });
  }
  bool binary(Json::binary_t&) { return scalar(JsonKind::kOther, [](Scalar&) {}); }

  bool start_object(std::size_t) { return container(true); }
  bool start_array(std::size_t) { return container(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(std::string& k) {
    // A key inside a passed-over value must not match a member. With skip_ at 0 the key belongs to
    // open_.back(), as an object that isn't passed over is pushed there.
    if (skip_ > 0) return true;
    next_ = To::kSkip;
    Open& o = open_.back();
    if (o.files != nullptr) {
      auto it = o.files->entries.find(k);
      if (it == o.files->entries.end()) {
        // One entry past kMaxFiles is kept so that a later count can see there are too many; after
        // that new paths are dropped, while a path already held still takes its last value.
        if (o.files->entries.size() > kMaxFiles) return true;
        it = o.files->entries.emplace(k, Scalar{}).first;
      }
      // Clears what an earlier value of the same path left. The pointer stays good while more
      // entries come, since a std::map doesn't move its nodes.
      it->second = Scalar{};
      target(To::kScalar, &it->second);
      return true;
    }
    Members& m = *o.members;
    // The three arrays go by the same index, so a new member needs its place in each.
    Scalar* const scalars[] = {&m.format, &m.version, &m.name, &m.helperVersion, &m.created};
    Spelling* const spellings[] = {&o.names.format, &o.names.version, &o.names.name, &o.names.helperVersion,
                                   &o.names.created};
    constexpr std::string_view kNames[] = {"format", "version", "name", "helper_version", "created"};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (Claims(*spellings[i], k, kNames[i])) {
        *scalars[i] = Scalar{};
        target(To::kScalar, scalars[i]);
        return true;
      }
    }
    if (Claims(o.names.files, k, "files")) {
      // Drops the entries of a spelling that lost or a repeat that came earlier, so two files
      // objects are never merged.
      m.files = FilesMember{};
      next_ = To::kFiles;
      files_ = &m.files;
    } else if (o.top && Claims(o.names.helper, k, "helper")) {
      doc.helper = HelperMember{};
      next_ = To::kHelper;
    }
    return true;
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  enum class To { kSkip, kRoot, kScalar, kFiles, kHelper };

  struct Names {
    Spelling format, version, name, helperVersion, created, files, helper;
  };
  // An object whose members are kept: the document, the helper's part, or
  // a files member (files set).
  struct Open {
    Members* members = nullptr;
    FilesMember* files = nullptr;
    bool top = false;
    Names names{};
  };

  void target(To to, Scalar* s) {
    next_ = to;
    scalar_ = s;
  }

  template <typename Fill>
  bool scalar(JsonKind kind, Fill fill) {
    if (skip_ > 0) return true;
    const To to = next_;
    next_ = To::kSkip;
    switch (to) {
      case To::kScalar:
        scalar_->kind = kind;
        fill(*scalar_);
        break;
      case To::kFiles:
        // null stays apart from the other kinds because decodeHelper takes it as no files, but
        // fails on kOther.
        files_->kind = kind == JsonKind::kNull ? JsonKind::kNull : JsonKind::kOther;
        break;
      case To::kHelper:
        doc.helper.kind = kind == JsonKind::kNull ? JsonKind::kNull : JsonKind::kOther;
        break;
      case To::kSkip:
      case To::kRoot:
        break;
    }
    return true;
  }

  bool container(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    const To to = next_;
    next_ = To::kSkip;
    if (object && to == To::kRoot) {
      doc.object = true;
      open_.push_back(Open{.members = &doc.top, .top = true});
      return true;
    }
    if (object && to == To::kHelper) {
      doc.helper.kind = JsonKind::kObject;
      open_.push_back(Open{.members = &doc.helper.members});
      return true;
    }
    if (object && to == To::kFiles) {
      files_->kind = JsonKind::kObject;
      open_.push_back(Open{.files = files_});
      return true;
    }
    if (to == To::kScalar) scalar_->kind = JsonKind::kOther;
    if (to == To::kFiles) files_->kind = JsonKind::kOther;
    if (to == To::kHelper) doc.helper.kind = JsonKind::kOther;
    // Counts this container itself. For a passed-over [[1],{}] skip_ goes 1, 2, 1, 2, 1, 0, and at
    // 0 the reader is back where it was before the value.
    skip_ = 1;
    return true;
  }

  bool end() {
    if (skip_ > 0) {
      --skip_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  To next_ = To::kRoot;
  Scalar* scalar_ = nullptr;
  FilesMember* files_ = nullptr;
  std::vector<Open> open_;  // at most three: the document, the helper's part, its files
  std::size_t skip_ = 0;    // containers open inside a value passed over
};

// Counts the elements of the document's "Fabrics" array, passing over
// everything else.
class FabricsCounter {
 public:
  int count = 0;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(std::int64_t) { return value(); }
  bool number_unsigned(std::uint64_t) { return value(); }
  bool number_float(double, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return start(true); }
  bool start_array(std::size_t) { return start(false); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(std::string& k) {
    if (depth_ == 1 && object_) {
      taken_ = Claims(name_, k, "Fabrics");
      // The new holder starts afresh, even if it turns out not to be an array: after fabrics with
      // one element, FABRICS with an object gives 0.
      if (taken_) count = 0;
    }
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  bool value() {
    if (depth_ == 2 && counting_) ++count;
    return true;
  }
  bool start(bool object) {
    // Called before depth_ goes up, so a container counts as one element and its inside, at depth
    // 3 and more, doesn't. {"Fabrics":[1,[2]]} gives 2.
    value();
    if (depth_ == 0) object_ = object;
    if (depth_ == 1 && taken_ && !object) counting_ = true;
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    if (depth_ == 1) counting_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool object_ = false;
  bool taken_ = false;     // the member being read is the Fabrics one so far
  bool counting_ = false;  // inside it, and it is an array
  Spelling name_;
};

}  // namespace

std::optional<Upload> readUpload(std::string_view text) {
  UploadReader r;
  // The parser wants the end of the text after the one value, so anything but blanks behind it
  // gives none.
  if (!Json::sax_parse(text, &r)) return std::nullopt;
  return std::move(r.doc);
}

bool decodeHelper(const Members& m, Snapshot& s) {
  // Fields are filled as they are checked, so on false s may already hold some of them.
  if (!m.format.Text(s.Format) || !m.version.Int(s.Version) || !m.name.Text(s.Name) ||
      !m.helperVersion.Text(s.Helper)) {
    return false;
  }
  std::string created;
  if (!m.created.Text(created)) return false;
  if (m.created.kind == JsonKind::kText) {
    auto t = platform::ParseRFC3339(created);
    if (!t) return false;
    s.Created = *t;
  }
  if (m.files.kind == JsonKind::kAbsent || m.files.kind == JsonKind::kNull) return true;
  if (m.files.kind != JsonKind::kObject) return false;
  for (const auto& [path, v] : m.files.entries) {
    if (v.kind == JsonKind::kNull) {
      // A null file is kept with empty contents, not left out.
      s.Files[path] = "";
      continue;
    }
    if (v.kind != JsonKind::kText) return false;
    auto bytes = platform::json::FromBase64(v.text);
    if (!bytes) return false;
    s.Files[path] = std::string(bytes->begin(), bytes->end());
  }
  return true;
}

int countFabrics(std::string_view text) {
  FabricsCounter c;
  if (!Json::sax_parse(text, &c)) return 0;
  return c.count;
}

}  // namespace brivanta::snapshot
