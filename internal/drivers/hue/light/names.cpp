// Lamp devices and their names.
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/hue/light/decode.h"
#include "internal/drivers/hue/light/hue.h"

namespace brivanta::drivers::hue::light {

namespace json = platform::json;
using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

// Counted in bytes of UTF-8, after the spaces have been cleaned up.
constexpr std::size_t kMaxName = 32;

// Decodes each sequence to its code point, so that overlong forms, surrogates and values above
// 0x10FFFF are refused along with broken bytes. An empty string is valid.
bool ValidUTF8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The top bits of the first byte give the length: 0xE2 >> 4 is 0xE, so three bytes. A stray
    // continuation byte such as 0x80 gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length check keeps the loop below from reading past the end of a sequence that is cut
    // short.
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3Fu);
    }
    // The smallest code point that needs n bytes, indexed by n. E2 82 AC gives 0x20AC, which is
    // above 0x800 and passes; C0 80 gives 0, which is below 0x80 and fails.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// ASCII spaces only. Bytes of a multi-byte character are 0x80 or more, so splitting here never
// cuts one apart.
bool Space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Joins the words with single spaces and drops those at both ends. The second value tells whether
// the name may be used; if not, the string is empty.
std::pair<std::string, bool> DeviceName(std::string_view name) {
  std::string out;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && Space(static_cast<unsigned char>(name[i]))) ++i;
    const std::size_t start = i;
    while (i < name.size() && !Space(static_cast<unsigned char>(name[i]))) ++i;
    if (i > start) {
      if (!out.empty()) out += ' ';
      out.append(name.substr(start, i - start));
    }
  }
  if (out.empty() || out.size() > kMaxName || !ValidUTF8(out)) return {std::string(), false};
  return {out, true};
}

bool Colored(const Resource& r) { return r.Color && r.Color->Gamut; }

std::string Where(const Resource& r) { return r.Room.empty() ? r.Metadata.Name : r.Room + " / " + r.Metadata.Name; }

std::string Labeled::Name() const { return Label.empty() ? Lamp->Name() : fmt::format("{} [{}]", Label, Lamp->Name()); }

Result<std::vector<Device>> Hue::LightDevices(const platform::Context& ctx) const {
  auto data = do_(ctx, "GET", "/clip/v2/resource/device", "");
  if (!data) return Fail(data.error());
  std::vector<Device> out;
  // All devices are decoded before the rooms are requested, so a bad document fails without a
  // second request.
  std::vector<std::pair<Device, bool>> all;
  auto list = decode::List(*data);
  if (!list) return Fail(platform::Wrap(list.error(), "hue: decoding devices"));
  for (const json::Json& d : *list) {
    if (!d.is_object())
      return Fail(Errorf("hue: decoding devices: json: cannot unmarshal {} into a device", d.type_name()));
    auto id = decode::Text(d, "id");
    auto name = decode::MetaName(d);
    auto services = decode::Refs(d, "services");
    if (!id || !name || !services) {
      const platform::Error& e = !id ? id.error() : !name ? name.error() : services.error();
      return Fail(platform::Wrap(e, "hue: decoding devices"));
    }
    bool lamp = false;
    for (const auto& s : *services) lamp = lamp || s.RType == "light";
    // A device without an ID could not be addressed later, so it is not counted as a lamp.
    all.push_back({Device{*id, *name, {}}, lamp && !id->empty()});
  }
  // A failed room request is not an error here: the devices are returned with Room empty.
  auto rm = rooms(ctx);
  for (auto& [dev, lamp] : all) {
    if (!lamp) continue;
    if (rm) {
      auto it = rm->find(dev.ID);
      if (it != rm->end()) dev.Room = it->second;
    }
    out.push_back(std::move(dev));
  }
  return out;
}

Result<void> Hue::RenameDevice(const platform::Context& ctx, const std::string& id, std::string_view name) const {
  auto [clean, ok] = DeviceName(name);
  if (!ok) return Fail(Errorf("hue: a name must be 1 to {} characters", kMaxName));
  if (id.empty()) return Fail("hue: no device to rename");
  json::OrderedJson body;
  body["metadata"]["name"] = clean;
  auto r = do_(ctx, "PUT", "/clip/v2/resource/device/" + PathEscape(id), json::Marshal(body));
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace brivanta::drivers::hue::light
