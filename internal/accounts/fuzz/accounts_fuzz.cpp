// Feeds arbitrary bytes to the reader of accounts.json, which a user may
// edit by hand or a restore may bring back from another machine. Beyond "no
// crash": whatever loads also saves (a record that loads but can't be
// written would block every later change), and what is saved loads again to
// a record that saves to the same text, so no key, known or not, is lost or
// altered by a save. Every driver's list that reads as raw elements writes
// back, joined, into a record that still saves. Two built-in lists of a
// small record are added, so their checks and rewriting are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/accounts/accounts.h"
#include "platform/json_record.h"

namespace {

// A built-in list's record: two texts, the second left out when empty.
struct fuzzRecord {
  std::string ID, Name;
  static platform::Result<fuzzRecord> fromJSON(const platform::json::OrderedJson& j);
  platform::json::OrderedJson toJSON() const;
};

constexpr platform::json::Field<fuzzRecord> kFuzzRecordFields[] = {
    {"id", &fuzzRecord::ID},
    {"name", &fuzzRecord::Name, platform::json::Opt::kYes},
};

platform::Result<fuzzRecord> fuzzRecord::fromJSON(const platform::json::OrderedJson& j) {
  return platform::json::DecodeRecord(j, kFuzzRecordFields);
}
platform::json::OrderedJson fuzzRecord::toJSON() const { return platform::json::EncodeRecord(*this, kFuzzRecordFields); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  brivanta::accounts::AddBuiltinList("ring", brivanta::accounts::RecordOf<fuzzRecord>());
  brivanta::accounts::AddBuiltinList("kelvin", brivanta::accounts::RecordOf<fuzzRecord>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace acc = brivanta::accounts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  acc::Accounts a;
  if (!acc::Unmarshal(text, a)) return 0;

  const auto compact = acc::Marshal(a, 0);
  const auto indented = acc::Marshal(a, 2);
  if (!compact || !indented) std::abort();
  acc::Accounts again;
  if (!acc::Unmarshal(*indented, again)) std::abort();
  const auto compactAgain = acc::Marshal(again, 0);
  if (!compactAgain || *compactAgain != *compact) std::abort();

  for (const auto& [driver, raw] : a.Extra) {
    auto list = acc::DriverList<acc::RawJSON>(a, driver);
    if (!list) continue;
    acc::Accounts copy = a;
    if (!acc::SetDriverList<acc::RawJSON>(copy, driver, *list)) std::abort();
    if (!acc::Marshal(copy, 2)) std::abort();
    auto back = acc::DriverList<acc::RawJSON>(copy, driver);
    if (!back || back->size() != list->size()) std::abort();
  }
  return 0;
}
