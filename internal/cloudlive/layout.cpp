/*
 * Builds the HomeKit services of a cloud camera and numbers them. BuildLayout makes or collects
 * each service, has Place number it from its block, and gathers them all in one list. A failed
 * block does not stop the build, so the caller must look at Numbering before using the result.
 */
#include "internal/cloudlive/layout.h"

#include "internal/bridge/ids.h"

namespace brivanta::cloudlive {

namespace hap = pellow::hap;

std::optional<platform::Error> Place(bridge::IDs& ids, std::string_view key, hap::Service& s, std::string_view name) {
  auto b = ids.Block(key, name);
  if (!b) return b.error();
  // Block 3 gives the service 48 and its characteristics 49 onwards; a sixteenth characteristic
  // would reach 64, the start of block 4.
  std::uint64_t iid = *b * 16;
  s.IID = iid;
  for (auto& ch : s.Chars) ch->IID = ++iid;
  return std::nullopt;
}

Layout BuildLayout(bridge::IDs& ids, const LayoutShape& shape) {
  Layout l;
  auto place = [&](hap::Service& s, std::string_view name) {
    if (auto e = Place(ids, shape.Key, s, name); e && !l.Numbering) l.Numbering = std::move(e);
  };
  auto info = hap::NewInfo(shape.Info);
  info->IID = 1;
  std::uint64_t next = 1;
  for (auto& ch : info->Chars) ch->IID = ++next;

  // The callback refers to this call's locals, so it works only while BuildLayout runs.
  const hapcam::AssignFunc assign = [&place](hap::Service& s, std::string_view name) { place(s, name); };
  l.Cam = hapcam::Camera::New(shape.Source, assign, shape.Logf, shape.Clock);
  l.Cam->Name = shape.Name;

  l.Motion = std::make_shared<hap::Service>();
  l.Motion->Type = "85";
  l.Motion->Chars = {hap::Name(shape.Name + " Motion"), hap::MotionDetected(), hap::StatusFault()};
  if (shape.LowBattery) l.Motion->Chars.push_back(hap::StatusLowBattery());
  // Numbers follow list position: the active flag is the block's fourth characteristic, or its
  // fifth when the low battery flag is present.
  l.Motion->Chars.push_back(hap::StatusActive());
  place(*l.Motion, "motion");
  l.Rec = hapcam::EnableRecording(l.Cam, assign, l.Motion);

  l.Services.push_back(info);
  for (auto& s : l.Cam->Services()) l.Services.push_back(s);
  l.Services.push_back(l.Motion);
  for (auto& s : l.Rec->Services()) l.Services.push_back(s);
  if (shape.Doorbell) {
    l.Bell = std::make_shared<hap::Service>();
    l.Bell->Type = "121";
    l.Bell->Primary = true;
    l.Bell->Chars = {hap::Name(shape.Name), hap::SwitchEvent({0})};
    place(*l.Bell, "doorbell");
    l.Cam->Stream->Primary = false;
    l.Bell->Linked = {l.Cam->Stream.get(), l.Cam->Mic.get(), l.Cam->Speaker.get()};
    l.Services.push_back(l.Bell);
  }
  return l;
}

}  // namespace brivanta::cloudlive
