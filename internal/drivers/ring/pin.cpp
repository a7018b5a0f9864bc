// brivanta-server bridge pin: the HomeKit bridge's setup code, payload and QR
// code, how the child bridges and the cameras stand, or one camera's code.
#include "internal/drivers/ring/pin.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/accounts/accounts.h"
#include "internal/bridge/bridge.h"
#include "internal/bridge/children.h"
#include "internal/drivers/ring/items.h"
#include "internal/qr/code.h"
#include "internal/setupcode/show.h"
#include "pellow/identity/setup_code.h"
#include "platform/json_record.h"
#include "platform/strings.h"

namespace brivanta::drivers::ring {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using setupcode::ansi;
using setupcode::writeAll;

namespace {

// The camera's own server, with the main bridge's code and the camera's
// category.
Result<std::shared_ptr<bridge::Bridge>> openCamera(const std::string& dir, const std::string& code, const Item& c) {
  return bridge::openCameraKey(dir, c.Key(), c.Name, code, c.Doorbell ? 18 : 17);
}

Result<void> showPin(std::FILE* out, bridge::Bridge& b, const std::string& label, const std::string& what) {
  auto& s = b.Server();
  const std::string payload = pellow::identity::SetupURI(s.Code, s.Category, s.SetupID);
  auto code = qr::Encode(payload, qr::Level::kM);
  if (!code) return Fail(code.error());
  if (auto r = writeAll(out, fmt::format("{} setup code: {}\nQR code text: {}\n\n", label, s.Code, payload)); !r) {
    return r;
  }
  if (auto r = code->Text([out](std::string_view t) { return writeAll(out, t); }, 4, ansi(out)); !r) return r;
  if (b.Paired()) {
    return writeAll(out, fmt::format("\nPaired with a home already. Remove {} in the Home app to add it again.\n", what));
  }
  return writeAll(out,
                  "\nRun brivanta-server with -bridge, then in the Home app tap + then Add Accessory and scan this "
                  "code.\n");
}

Result<void> childParagraph(std::FILE* out, const std::string& dir, const std::vector<std::string>& known) {
  auto kids = bridge::LoadChildren(dir, known);
  if (!kids) return writeAll(out, fmt::format("\n{}\n", kids.error().Text()));
  if (!*kids || (*kids)->Bridges.empty()) return {};
  std::vector<std::string> parts;
  for (const auto& c : (*kids)->Bridges) {
    auto b = bridge::Bridge::Open(bridge::ChildDir(dir, c.Name), c.Name);
    const bool paired = b && (*b)->Paired();
    parts.push_back(fmt::format("{} ({}, {})", c.Name, fmt::join(c.Drivers, ", "), paired ? "paired" : "not paired"));
  }
  return writeAll(out, fmt::format("\nThe child bridges take this code too: {}. In the Home app, tap + then Add "
                                   "Accessory, then More options, and pick each by name; the web page's Pairing tab "
                                   "shows their QR codes.\n",
                                   fmt::join(parts, "; ")));
}

}  // namespace

Result<void> bridgePin(std::FILE* out, const std::string& dir, const std::vector<std::string>& known) {
  auto mainBridge = bridge::Bridge::Open(dir, std::string(bridge::kMainName));
  if (!mainBridge) return Fail(mainBridge.error());
  if (auto r = showPin(out, **mainBridge, "HomeKit bridge", "the bridge"); !r) return r;
  if (auto r = childParagraph(out, dir, known); !r) return r;

  auto accts = accounts::Load(dir);
  if (!accts) return writeAll(out, fmt::format("\n{}\n", accts.error().Text()));
  std::vector<std::string> paired, unpaired;
  for (const Item& c : ShownCameras(*accts)) {
    auto cam = openCamera(dir, (*mainBridge)->Server().Code, c);
    if (!cam) continue;
    ((*cam)->Paired() ? paired : unpaired).push_back(c.Name);
  }
  if (!unpaired.empty()) {
    return writeAll(out, fmt::format("\nThe cameras take this code too. To pair: {}. In the Home app, tap + then Add "
                                     "Accessory, then More options: each camera shows up by name; tap it and type the "
                                     "code. brivanta-server bridge pin -camera NAME draws one's QR code, and the web "
                                     "page's Pairing tab shows them all.\n",
                                     fmt::join(unpaired, ", ")));
  }
  if (!paired.empty()) return writeAll(out, fmt::format("\nThe cameras are all paired: {}.\n", fmt::join(paired, ", ")));
  return {};
}

Result<void> cameraPin(std::FILE* out, const std::string& dir, const std::string& camera) {
  auto accts = accounts::Load(dir);
  if (!accts) return Fail(accts.error());
  auto mainBridge = bridge::Bridge::Open(dir, std::string(bridge::kMainName));
  if (!mainBridge) return Fail(mainBridge.error());
  const auto cams = ShownCameras(*accts);
  std::vector<std::string> names;
  for (const Item& c : cams) {
    if (c.ID == camera || platform::json::KeyMatches(c.Name, camera, platform::json::Fold::kSimple)) {
      auto cam = openCamera(dir, (*mainBridge)->Server().Code, c);
      if (!cam) return Fail(cam.error());
      return showPin(out, **cam, c.Name, "the camera");
    }
    names.push_back(c.Name);
  }
  if (cams.empty()) return Fail("no cameras saved; run brivanta-server ring devices");
  return Fail(Errorf("no camera {}; the cameras are {}", platform::Quote(camera), fmt::join(names, ", ")));
}

}  // namespace brivanta::drivers::ring
