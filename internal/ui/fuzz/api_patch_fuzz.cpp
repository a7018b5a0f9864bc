// Feeds arbitrary bytes to the change of a device's settings: the first
// line as the stored values (a hand-edited file may hold anything), the rest
// as the "values" object a companion app sends. Beyond "no crash": whatever the changes
// leave behind still writes out as JSON that reads back, and every field's
// value in the app's reply is JSON on its own, so no stored value can break
// the reply. The same bytes, cut short, go through the Hue name cleaner,
// whose accepted names are clean already.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/ui/api_devices.h"
#include "platform/json_raw.h"

namespace {

const brivanta::ui::Form& fuzzForm() {
  using brivanta::ui::Field;
  static const brivanta::ui::Form form{
      {{"on", "On", "", "bool", true, {}},
       {"name", "Name", "", "text", false, {}},
       {"a.b", "Nested", "", "int", false, {}},
       {"level", "Level", "", "number", false, {}},
       {"hosts", "Hosts", "", "lines", false, {}},
       {"mode", "Mode", "", "choice", false, {{"", "None", false}, {"x", "X", false}}},
       {"wait", "Wait", "", "duration", false, {}},
       {"key", "Key", "", "secret", false, {}}},
      {{"rows", "Rows", "row", "", {{"id", "ID", "", "text", false, {}}, {"n", "N", "", "int", false, {}}}}}};
  return form;
}

void mustBeJSON(const std::string& text) {
  if (!nlohmann::json::accept(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto nl = text.find('\n');
  const std::string_view stored = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
  const std::string_view sent = nl == std::string_view::npos ? text : text.substr(nl + 1);
  auto start = brivanta::ui::decodeObject(stored);
  if (auto members = platform::json::RawMembers(sent); members && start) {
    std::vector<brivanta::ui::apiChange> changes;
    for (const auto& m : *members) changes.emplace_back(m.key, std::string(m.value));
    brivanta::ui::Object values = std::move(*start);
    (void)brivanta::ui::patchValues(fuzzForm(), values, changes);
    const std::string saved = brivanta::ui::marshalSorted(values);
    if (!brivanta::ui::decodeObject(saved)) std::abort();
    const brivanta::ui::formView v = fuzzForm().view(values);
    for (const auto& f : v.Fields) mustBeJSON(brivanta::ui::apiValue(f));
    for (const auto& l : v.Lists) {
      for (const auto& r : l.Rows) {
        for (const auto& f : r.Fields) mustBeJSON(brivanta::ui::apiValue(f));
      }
    }
  }

  const auto [clean, ok] = brivanta::ui::cleanHueName(text.substr(0, 80));
  if (ok && brivanta::ui::cleanHueName(clean) != std::pair{clean, true}) std::abort();
  return 0;
}
