/*
 * Turns the camera and lists, saves and recalls its views by building small XML documents and
 * sending them with chanCmd. Turns and presets go through ptzSend, which repeats a request while
 * the camera answers 400, and ptzStatus then makes the last status a result. Views asks only once
 * and leaves the list to parseViews. Arguments are checked before the first send, so a bad
 * direction, number or name never reaches the camera.
 */
#include "internal/reolink/ptz.h"

#include <fmt/format.h>

#include <charconv>
#include <set>

#include "internal/reolink/conn.h"
#include "internal/reolink/xml_tokens.h"
#include "internal/reolink/xml_tree.h"
#include "platform/strings.h"

namespace brivanta::reolink {

const platform::Error ErrPtzRefused = platform::Error::Sentinel("the camera refused");
const platform::Error ErrCantTurn = platform::Error::Sentinel("this camera can't turn");

namespace {

using platform::Errorf;
using platform::Fail;
using platform::Result;

// Twenty tries have 19 waits between them, so a camera that stays busy costs 19 x 300 ms = 5.7 s
// plus the time of its answers.
constexpr int kPtzTries = 20;
constexpr auto kPtzRetryWait = std::chrono::milliseconds(300);

bool isDirection(std::string_view d) { return d == "up" || d == "down" || d == "left" || d == "right"; }

}  // namespace

namespace detail {

Result<void> ptzStatus(std::string_view what, std::uint16_t status) {
  if (status == 200) return {};
  return Fail(platform::Wrapf(ErrPtzRefused, "reolink: {} {} (status {})", ErrPtzRefused.Text(), what, status));
}

Result<std::vector<View>> parseViews(std::string_view doc) {
  auto root = parseTree(doc);
  if (!root) return Fail(platform::Wrapf(root.error(), "reolink: saved views: {}", root.error().Text()));
  const Node* preset = root->child("PtzPreset");
  if (preset == nullptr) return Fail(Errorf("reolink: saved views: no PtzPreset"));
  std::vector<View> out;
  std::set<int> seen;
  const Node* list = preset->child("presetList");
  // A PtzPreset without a list means no saved views, which isn't an error.
  if (list == nullptr) return out;
  for (const Node& p : list->children) {
    if (p.name != "preset") continue;
    const Node* idNode = p.child("id");
    const std::string idText = platform::TrimSpace(idNode ? idNode->text : "");
    int id = 0;
    auto [end, ec] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
    // An unusable entry is skipped and the rest of the list kept: "0", "65" and "x" drop out, and
    // of two entries with id 3 the first wins.
    if (idText.empty() || ec != std::errc() || end != idText.data() + idText.size() || id < 1 || id > 64 ||
        seen.contains(id)) {
      continue;
    }
    seen.insert(id);
    const Node* nameNode = p.child("name");
    std::string name = platform::TrimSpace(nameNode ? nameNode->text : "");
    if (name.empty()) name = fmt::format("View {}", id);
    out.push_back(View{id, std::move(name)});
  }
  return out;
}

}  // namespace detail

std::string ViewName(std::string_view text) {
  std::vector<std::string> fields;
  std::string cur;
  auto flush = [&] {
    // A moved-from string has an unspecified value, so the clear below is needed before cur is
    // used again.
    if (!cur.empty()) fields.push_back(std::move(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    // A byte that starts no well-formed character separates like U+FFFD,
    // so only valid UTF-8 reaches the camera.
    std::uint32_t c = 0;
    const std::size_t n = platform::DecodeUTF8(text, i, c);
    if (n == 0 || c == 0xFFFD || c < 32 || c == ' ' || c == '<' || c == '>' || c == '"' || c == '&' || c == '\'') {
      flush();
      // An undecodable byte gives n == 0; stepping one byte keeps the loop from standing still.
      i += n == 0 ? 1 : n;
      continue;
    }
    cur.append(text.substr(i, n));
    i += n;
  }
  flush();
  std::string out;
  for (const auto& f : fields) {
    if (!out.empty()) out += ' ';
    out += f;
  }
  // Thirty letters and a two-byte character make 32 bytes: cut steps back from byte 31, a
  // continuation byte, to the lead byte at 30, and 30 bytes stay. The trim at the end is needed
  // because a cut can leave a space last.
  while (out.size() >= 32) {
    // Drop the last whole UTF-8 character.
    std::size_t cut = out.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return platform::TrimSpace(out);
}

int FreeView(const std::vector<View>& views) {
  std::set<int> used;
  for (const View& v : views) used.insert(v.ID);
  for (int i = 1; i <= 64; ++i) {
    if (!used.contains(i)) return i;
  }
  return 0;
}

// Only status 400 is tried again; a chanCmd error or another status returns at once. After the
// last try the 400 itself is returned, for ptzStatus to report as a refusal.
Result<std::uint16_t> Conn::ptzSend(std::uint32_t cmd, std::string_view doc) {
  std::uint16_t status = 0;
  for (int i = 0; i < kPtzTries; ++i) {
    if (i > 0) sleep_(kPtzRetryWait);
    auto r = chanCmd(cmd, detail::asBytes(doc));
    if (!r) return Fail(r.error());
    status = r->status;
    if (status != 400) return status;
  }
  return status;
}

Result<void> Conn::ptz(std::string_view command, int speed) {
  std::string cmd(command);
  if (!cmd.empty()) cmd[0] = platform::ToUpperASCII(cmd[0]);
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<PtzControl version=\"1.1\">\n<channelId>0</channelId>\n";
  doc += fmt::format("<command>{}</command>\n", cmd);
  // Speed 0 leaves the element out, which is how a stop is sent.
  if (speed > 0) doc += fmt::format("<speed>{}</speed>\n", speed);
  doc += "</PtzControl>\n</body>\n";
  auto s = ptzSend(18, doc);
  if (!s) return Fail(s.error());
  return detail::ptzStatus(command == "stop" ? "to stop turning" : "to turn " + std::string(command), *s);
}

Result<void> Conn::Turn(std::string_view direction, int speed, std::chrono::steady_clock::duration d) {
  // The direction is written into the XML unescaped, so only the four known words may pass.
  if (!isDirection(direction)) return Fail(Errorf("reolink: no direction {}", platform::Quote(direction)));
  speed = std::clamp(speed, 1, 64);
  auto turned = ptz(direction, speed);
  if (turned) sleep_(d);
  // Sent even when the turn failed, since an error doesn't prove that the camera stands still. If
  // both fail, the turn's error is the one reported.
  auto stopped = ptz("stop", 0);
  if (!turned) return turned;
  return stopped;
}

Result<void> Conn::Stop() { return ptz("stop", 0); }

Result<std::vector<View>> Conn::Views() {
  auto r = chanCmd(190, {});
  if (!r) return Fail(r.error());
  if (r->status == 200) return detail::parseViews(r->xml);
  // Here 400 isn't read as busy, as it is in ptzSend: it gives ErrCantTurn at once, like 405.
  if (r->status == 400 || r->status == 405) {
    return Fail(platform::Wrapf(ErrCantTurn, "{} (saved views: status {})", ErrCantTurn.Text(), r->status));
  }
  auto s = detail::ptzStatus("the saved views", r->status);
  return Fail(s.error());
}

Result<void> Conn::preset(int id, std::string_view name, std::string_view command) {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n<PtzPreset version=\"1.1\">\n<channelId>0</channelId>\n";
  doc += fmt::format("<presetList>\n<preset>\n<id>{}</id>\n", id);
  // GoToView passes no name, so its document has no name element. ViewName removes markup
  // characters, and escaping covers any other name given to this method.
  if (!name.empty()) doc += "<name>" + detail::escapeText(name) + "</name>\n";
  doc += fmt::format("<command>{}</command>\n</preset>\n</presetList>\n</PtzPreset>\n</body>\n", command);
  auto s = ptzSend(19, doc);
  if (!s) return Fail(s.error());
  return detail::ptzStatus(command == "setPos" ? "to save the view" : "to go to the view", *s);
}

Result<void> Conn::SaveView(int id, std::string_view name) {
  const std::string m = ViewName(name);
  if (id < 1 || id > 64 || m.empty()) return Fail(Errorf("reolink: view {} {}", id, platform::Quote(m)));
  return preset(id, m, "setPos");
}

Result<void> Conn::GoToView(int id) {
  if (id < 1 || id > 64) return Fail(Errorf("reolink: view {}", id));
  return preset(id, "", "toPos");
}

}  // namespace brivanta::reolink
