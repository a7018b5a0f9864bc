// Pan/tilt views of the Reolink accessory: looking through the camera,
// turning it step by step, going to and saving views, for the camera's web
// page and for the view switches in Home. Every action runs on the held
// connection (steer_), so a person turning step by step signs in once.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "internal/drivers/reolink/accessory.h"
#include "internal/reolink/ptz.h"
#include "platform/strings.h"
#include "platform/unicode_case.h"

namespace brivanta::drivers::reolink {

namespace {

using namespace std::chrono_literals;

// How long the camera turns for each step before it is told to stop.
constexpr std::array<std::pair<std::string_view, platform::Clock::Duration>, 3> kTurnSteps{{
    {"small", 300ms},
    {"medium", 900ms},
    {"large", 2s},
}};
// The speed of every turn.
constexpr int kTurnSpeed = 32;
// Waits for the camera to settle before the picture that follows a move.
constexpr platform::Clock::Duration kAfterTurn = 500ms;
constexpr platform::Clock::Duration kAfterGoTo = 4s;
// A move for a Home switch may take this long, and the switch springs back
// this long after it.
constexpr platform::Clock::Duration kHomeViewLimit = 90s;
constexpr platform::Clock::Duration kSwitchBack = 2s;
// The most views a camera keeps.
constexpr int kMaxViews = 64;

const platform::Error ErrViewsFull = platform::Error::Sentinel(
    fmt::format("the camera keeps at most {} views: save over one of them instead", kMaxViews));
const platform::Error ErrViewNotListed =
    platform::Error::Sentinel("the camera answered, but doesn't list the view");

// Marks an error that came after the camera moved: the connection worked, so
// it is kept.
struct afterMove {};

platform::Error movedError(const platform::Error& err) {
  return platform::Error::WithValue(err.Text(), afterMove{}, err);
}

// r as an afterMove error; success stays success.
platform::Result<void> moved(platform::Result<void> r) {
  if (r) return r;
  return platform::Fail(movedError(r.error()));
}

std::optional<platform::Clock::Duration> turnStep(std::string_view name) {
  for (const auto& [n, d] : kTurnSteps) {
    if (n == name) return d;
  }
  return std::nullopt;
}

// Whether an action's error means the connection can't be used any more:
// refusals, a camera that can't turn, view-list answers, failures after a
// move and ended contexts say nothing against the connection.
bool sessionBroken(const platform::Error& err) {
  if (platform::As<afterMove>(err)) return false;
  for (const platform::Error* kept : {&rl::ErrPtzRefused, &rl::ErrCantTurn, &ErrViewsFull, &ErrViewNotListed,
                                      &platform::ErrCanceled, &platform::ErrDeadlineExceeded}) {
    if (platform::Is(err, *kept)) return false;
  }
  return true;
}

// The ID to save a view named `name` under: that of the last view of the
// same name (saved over), else the lowest free one; 0 when all are used.
int saveSlot(const std::vector<rl::View>& views, std::string_view name) {
  const std::string want = platform::FoldCase(name);
  int id = rl::FreeView(views);
  for (const rl::View& v : views) {
    if (platform::FoldCase(v.Name) == want) id = v.ID;
  }
  return id;
}

}  // namespace

platform::Result<void> Accessory::turnSession(const platform::Context& ctx, Keep keep, const ConnFunc& fn) {
  std::lock_guard lk(mu_);
  // Runs before mu_ is released: whatever the action did, the cached
  // picture no longer shows the camera's view.
  struct stale {
    hapcam::Camera& cam;
    ~stale() { cam.Refresh(); }
  } refresh{*Cam};
  return steer_.do_(ctx, keep, sessionBroken, [&](rl::Conn& c) -> platform::Result<void> {
    const auto before = c.Timeout;  // fitted for this action only
    fitTimeout(c, ctx);
    auto r = fn(c);
    c.Timeout = before;
    return r;
  });
}

platform::Result<void> Accessory::look(rl::Conn& c, drivers::reolink::Look& out, PictureSize size) {
  out = {};  // a retry on a fresh connection starts over
  auto views = c.Views();
  if (views) {
    out.Views = *views;
    if (OnViews) OnViews(out.Views);
  } else if (platform::Is(views.error(), rl::ErrCantTurn)) {
    out.Fixed = true;
  } else {
    return platform::Fail(views.error());
  }
  if (live_.load() > 0) return {};  // no pictures during a live view
  auto pic = size == PictureSize::kSmall ? c.SmallSnapshot() : c.Snapshot();
  if (!pic) return platform::Fail(platform::Wrapf(pic.error(), "no picture: {}", pic.error()));
  out.Picture = std::move(*pic);
  (void)battery(c);
  return {};
}

platform::Result<void> Accessory::Look(const platform::Context& ctx, drivers::reolink::Look& out) {
  return turnSession(ctx, Keep::kYes, [&](rl::Conn& c) { return look(c, out, PictureSize::kFull); });
}

platform::Result<void> Accessory::Turn(const platform::Context& ctx, std::string_view direction,
                                       std::string_view step, drivers::reolink::Look& out) {
  const auto d = turnStep(step);
  if (!d) return platform::Fail(platform::Errorf("no step {}", platform::Quote(step)));
  return turnSession(ctx, Keep::kYes, [&](rl::Conn& c) -> platform::Result<void> {
    if (auto r = c.Turn(direction, kTurnSpeed, *d); !r) return r;
    logf("reolink {}: turned {}", cam_.Name, direction);
    if (auto r = clock_.Sleep(ctx, kAfterTurn); !r) return moved(r);
    return moved(look(c, out, PictureSize::kSmall));
  });
}

platform::Result<void> Accessory::GoToView(const platform::Context& ctx, int id, drivers::reolink::Look& out) {
  return turnSession(ctx, Keep::kYes, [&](rl::Conn& c) -> platform::Result<void> {
    if (auto r = c.GoToView(id); !r) return r;
    logf("reolink {}: to view {}", cam_.Name, id);
    if (auto r = clock_.Sleep(ctx, kAfterGoTo); !r) return moved(r);
    return moved(look(c, out, PictureSize::kFull));
  });
}

platform::Result<void> Accessory::SaveView(const platform::Context& ctx, std::string_view name,
                                           drivers::reolink::Look& out) {
  const std::string clean = rl::ViewName(name);
  if (clean.empty()) return platform::Fail("give the view a name");
  return turnSession(ctx, Keep::kYes, [&](rl::Conn& c) -> platform::Result<void> {
    auto views = c.Views();
    if (!views) return platform::Fail(views.error());
    const int id = saveSlot(*views, clean);
    if (id == 0) return platform::Fail(ErrViewsFull);
    if (auto r = c.SaveView(id, clean); !r) return r;
    logf("reolink {}: view {} saved", cam_.Name, id);
    if (auto r = look(c, out, PictureSize::kFull); !r) return moved(r);
    const bool listed =
        std::any_of(out.Views.begin(), out.Views.end(), [id](const rl::View& v) { return v.ID == id; });
    if (!listed) return platform::Fail(ErrViewNotListed);
    return {};
  });
}

void Accessory::homeView(int id, std::string name, hapcam::CharPtr on) {
  // Independent of whoever wrote the switch; limited on the accessory's clock.
  auto [ctx, cancel, limit] = platform::WithLimit(clock_, platform::Context::Background(), kHomeViewLimit);
  auto r = turnSession(ctx, Keep::kNo, [id](rl::Conn& c) { return c.GoToView(id); });
  cancel();
  if (r) {
    logf("reolink {}: to view {} for Home", cam_.Name, platform::Quote(name));
  } else {
    logf("reolink {}: view {} not reached: {}", cam_.Name, platform::Quote(name), r.error());
  }
  // The switch springs back whatever the outcome: Home is never told of a
  // failure.
  (void)clock_.Sleep(platform::Context::Background(), kSwitchBack);
  on->SetValue(false);
}

}  // namespace brivanta::drivers::reolink
