/*
 * Keeps each mode's eight on/off switches in line with its one stored current state. A switch's
 * change arrives in onSwitch, also when SetMode caused it; onSwitch stores the new state first and
 * only then has othersOff turn the other switches off. Those Offs come back into onSwitch, which
 * ignores them because the stored state has already moved on. Storing later, or switching with the
 * Change still open, would break this.
 */
#include "internal/helper/modes.h"

#include <fmt/format.h>

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

// The constructor, Add, Manifest and the settings methods write this 8 as a plain number, so a
// change has to reach them too.
constexpr std::size_t kModeStates = 8;
constexpr std::size_t kNamesBytes = 256;

std::string joinLines(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += names[i];
  }
  return out;
}

// Empty lines are kept, so the names after them hold their places: "a\n\nb" gives three names, the
// second empty. Empty text gives no names at all.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

}  // namespace

ModeKind::ModeKind(Core& core) : core_(core) {
  Change c(core_);
  for (std::int64_t n = 1; n <= core_.Cfg().Modes; ++n) {
    std::int64_t current = 0;
    if (auto it = c.State().Modes.find(n); it != c.State().Modes.end()) {
      // Put right in the state in memory, with no Save here.
      if (it->second.Current < 0 || it->second.Current > 8) it->second.Current = 0;
      current = it->second.Current;
    }
    endpoints ep;
    ep.set = std::make_shared<settings>(*this, n);
    // The switches are made with their stored value. Their OnChange is not set until Add, so
    // starting up does not count as a change.
    for (std::int64_t k = 1; k <= 8; ++k) ep.states.push_back(cluster::NewOnOff(k == current));
    eps_.push_back(std::move(ep));
  }
}

helper::Mode ModeKind::Mode(std::int64_t n) { return core_.Stored(&State::Modes, n); }

// Say state 2 is current and 5 is turned on: 5 is stored, othersOff turns 2 off, and that call
// finds 5 current and returns. Turning 5 off itself stores 0, which leaves the mode with no state.
void ModeKind::onSwitch(std::int64_t n, std::int64_t k, bool on) {
  if (n < 1 || n > core_.Cfg().Modes) return;
  std::int64_t next;
  {
    Change c(core_);
    const std::int64_t current = storedOr(c.State().Modes, n).Current;
    if (on && k == current) {
      (void)c.Done();
      // The Change is done before this call, because othersOff reaches back into onSwitch, which
      // opens a Change of its own.
      othersOff(n);
      return;
    }
    if (!on && k != current) return;
    next = on ? k : 0;
    c.State().Modes[n].Current = next;
    c.Save();
  }
  core_.Logf("mode {}: state {}", n, next);
  eps_[n - 1].set->Changed({0x000D});
  if (on) othersOff(n);
}

void ModeKind::othersOff(std::int64_t n) {
  const endpoints& ep = eps_[n - 1];
  for (std::int64_t i = 1; i <= static_cast<std::int64_t>(kModeStates); ++i) {
    // Read afresh for each state: the Off below comes back through onSwitch,
    // which may change it.
    if (Mode(n).Current == i) continue;
    // Only a switch that is on is touched, so the others report nothing.
    if (ep.states[i - 1]->On()) ep.states[i - 1]->Set(false);
  }
}

platform::Result<void> ModeKind::SetMode(std::int64_t n, std::int64_t state) {
  if (n < 1 || n > core_.Cfg().Modes || state < 0 || state > static_cast<std::int64_t>(kModeStates)) {
    return platform::Fail(platform::Errorf("no mode {} state {}", n, state));
  }
  const endpoints& ep = eps_[n - 1];
  if (state > 0) {
    // The state's report does the rest through onSwitch.
    ep.states[state - 1]->Set(true);
    return {};
  }
  const std::int64_t current = Mode(n).Current;
  // The switch's report stores the 0 through onSwitch. With no current state there is nothing to
  // turn off.
  if (current > 0) ep.states[current - 1]->Set(false);
  return {};
}

platform::Result<void> ModeKind::SetModeNames(std::int64_t n, const std::vector<std::string>& names) {
  if (n < 1 || n > core_.Cfg().Modes) return platform::Fail(platform::Errorf("no mode {}", n));
  // Counts the newlines that will join the names as well: eight names of 31 bytes make 248 + 7 =
  // 255 and fit, eight of 32 make 263 and do not.
  std::size_t joined = names.empty() ? 0 : names.size() - 1;
  for (const std::string& name : names) joined += name.size();
  if (names.size() > kModeStates || joined > kNamesBytes) {
    return platform::Fail(platform::Errorf("up to {} names, {} bytes", kModeStates, kNamesBytes));
  }
  platform::Result<void> saved;
  {
    Change c(core_);
    c.State().Modes[n].Names = names;
    c.Save();
    saved = c.Done();
  }
  // Reported even when saving failed, since the names in memory have changed by then; the caller
  // still gets the error.
  eps_[n - 1].set->Changed({0x000C});
  return saved;
}

platform::Result<void> ModeKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Modes; ++n) {
    endpoints& ep = eps_[n - 1];
    // Mode 1 has endpoints 510 to 517, mode 2 has 520 to 527. Manifest gives the same 510 and step
    // of 10.
    const std::int64_t first = 500 + 10 * n;
    for (std::int64_t k = 1; k <= 8; ++k) {
      // The first state's endpoint also carries the mode's information and settings and is the
      // parent of the other seven, so it is added first.
      auto r = k == 1 ? add(endpoint(first, {kPlugIn, kBridgedNode}, 1),
                            core_.WithIdentify(true, {ep.states[0], core_.Info("Mode", n), ep.set}))
                      : add(endpoint(first + k - 1, {kPlugIn}, first), core_.WithIdentify(true, {ep.states[k - 1]}));
      if (!r) return r;
      // The handler holds this, so the kind has to outlive its switches' last change.
      ep.states[k - 1]->OnChange = [this, n, k](bool on) { onSwitch(n, k, on); };
    }
  }
  return {};
}

ManifestKind ModeKind::Manifest() const {
  using S = ManifestSetting;
  ManifestKind k{"mode", "Brivanta Mode", "Modes", core_.Cfg().Modes, 9, "-modes", 510, 10, {},
                 {S{.Role = "names", .Attribute = 12, .Type = "string", .MaxBytes = 256},
                  S{.Role = "current", .Attribute = 13, .Type = "uint", .Max = 8}}};
  // A mode's eight states are its parts.
  for (int s = 1; s <= 8; ++s) k.Parts.push_back(ManifestPart{fmt::format("state{}", s), s - 1, "power", ""});
  return k;
}

const dm::Info& ModeKind::SettingsInfo() const {
  static const dm::Info info = settingsInfo({rwSetting(0x000C), rwSetting(0x000D)});
  return info;
}

platform::Result<void> ModeKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  const helper::Mode rec = Mode(n);
  if (attribute == 0x000C) {
    w.String(tag, joinLines(rec.Names));
    return {};
  }
  if (attribute == 0x000D) {
    w.Uint(tag, static_cast<std::uint64_t>(rec.Current));
    return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> ModeKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute == 0x000C) {
    auto text = cluster::WriteString(v, 256);
    if (!text) return platform::Fail(text.error());
    auto names = splitLines(*text);
    // Checked here to answer a constraint error; SetModeNames has the same limit but returns a
    // plain error.
    if (names.size() > 8) return settingsStatus(im::Status::kConstraintError);
    return asFailure(SetModeNames(n, names));
  }
  // Any other attribute is taken as 0x000D, because SettingsInfo describes no third one.
  auto s = cluster::WriteUint(v, 8);
  if (!s) return platform::Fail(s.error());
  return asFailure(SetMode(n, static_cast<std::int64_t>(*s)));
}

}  // namespace brivanta::helper
