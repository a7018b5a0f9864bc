#include "internal/drivers/rainbird/schedule.h"

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/rainbird/client.h"
#include "platform/file.h"
#include "platform/hex.h"
#include "platform/json.h"
#include "platform/strings.h"

namespace brivanta::drivers::rainbird {

using platform::Fail;
using platform::Result;

namespace {

bool allFF(const Bytes& p, std::size_t from) {
  for (std::size_t i = from; i < p.size(); ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

void put16(Bytes& p, std::size_t at, int v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}

// now in RFC 3339 form at its zone's offset, to the second.
std::string rfc3339At(std::chrono::system_clock::time_point now, int offsetSeconds) {
  using namespace std::chrono;
  const auto wall = floor<seconds>(now) + seconds(offsetSeconds);
  const year_month_day ymd{floor<days>(wall)};
  const hh_mm_ss hms{wall - floor<days>(wall)};
  std::string zone = "Z";
  if (offsetSeconds != 0) {
    const int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    zone = fmt::format("{}{:02d}:{:02d}", offsetSeconds < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
  }
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), zone);
}

std::string hhmm(int minutes) { return fmt::format("{:02d}:{:02d}", minutes / 60, minutes % 60); }

}  // namespace

Result<void> SaveBackup(const std::string& path, const Pages& pages) {
  if (path.empty()) return Fail("rainbird: no backup path");
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (!dir.empty()) {
    if (auto r = platform::MkdirAllPrivate(dir); !r) return r;
  }
  platform::json::OrderedJson doc = platform::json::OrderedJson::object();
  for (const auto& [page, bytes] : pages) doc[fmt::format("{:02x}", page)] = platform::HexEncode(bytes);
  auto r = platform::WriteFileNew(path, platform::json::Marshal(doc) + "\n", {.mode = 0600, .sync_dir = true});
  if (!r && platform::Is(r.error(), platform::ErrExist)) return {};  // the first backup is kept
  return r;
}

Result<void> Client::idle(const platform::Context& ctx) {
  auto r = expect(ctx, Bytes{0x3F, 0x00}, 6);
  if (!r) return Fail(r.error());
  auto active = decodeActive(*r);
  if (!active) return Fail(active.error());
  if (*active != 0) return Fail(ErrZoneRunning);
  return {};
}

Result<void> Client::verified(const platform::Context& ctx) {
  auto r = sip(ctx, Bytes{0x02});
  if (!r) return Fail(r.error());
  auto m = decodeModel(*r);
  if (!m) return Fail(m.error());
  if (m->ID != 0x0005) {
    return Fail(platform::Errorf("rainbird: schedule work is only verified on the ESP-TM2 model 0005, not {:04X}", m->ID));
  }
  return {};
}

Result<Pages> Client::ReadPages(const platform::Context& ctx) {
  if (auto ok = verified(ctx); !ok) return Fail(ok.error());
  Pages pages;
  for (std::uint8_t page : kSchedulePages) {
    auto r = expect(ctx, Bytes{0x20, 0x00, page}, 4);
    if (!r) return Fail(r.error());
    if ((*r)[1] != 0 || (*r)[2] != page) {
      return Fail(platform::Errorf("rainbird: asked for schedule page {:02X}, got {}", page,
                                   spacedHex(std::span(*r).first(3))));
    }
    pages[page] = std::move(*r);
  }
  return pages;
}

Result<void> Client::writePage(const platform::Context& ctx, std::uint8_t page, const Bytes& want) {
  Bytes cmd = want;
  cmd[0] = 0x21;
  if (auto ok = command(ctx, cmd); !ok) return ok;
  auto back = expect(ctx, Bytes{0x20, 0x00, page}, 4);
  if (!back) return Fail(back.error());
  if (*back != want) return Fail(platform::Errorf("rainbird: schedule page {:02X} reads back different", page));
  return {};
}

std::pair<bool, std::optional<platform::Error>> Client::Configure(const platform::Context& ctx, const Program& p,
                                                                 const std::string& backup, bool apply,
                                                                 const LogFunc& logf) {
  auto log = [&](const std::string& line) {
    if (logf) logf(line);
  };
  if (auto ok = p.valid(); !ok) return {false, ok.error()};
  auto read = ReadPages(ctx);
  if (!read) return {false, read.error()};
  const Pages& old = *read;
  if (old.at(0x10).size() != 9 || old.at(0x60).size() != 11 || old.at(0x80).size() != 15 ||
      old.at(0x81).size() != 15) {
    return {false, platform::Error("rainbird: the schedule pages aren't the ESP-TM2 shape this was checked on")};
  }
  for (std::uint8_t page : {0x61, 0x62}) {
    const Bytes& b = old.at(page);
    if (b.size() != 11) return {false, platform::Errorf("rainbird: start page {:02X} has {} bytes", page, b.size())};
    if (!allFF(b, 3)) return {false, platform::Error("rainbird: program B or C has a start; check the controller by hand")};
  }
  for (std::uint8_t page : {0x80, 0x81}) {
    const Bytes& b = old.at(page);
    for (std::size_t i = 3; i < b.size(); ++i) {
      if (page == 0x80 && (i == 3 || i == 4 || i == 9 || i == 10)) continue;
      if (b[i] != 0) {
        return {false,
                platform::Error("rainbird: another zone or program has run times; check the controller by hand")};
      }
    }
  }
  Pages target;
  target[0x10] = old.at(0x10);
  target[0x10][3] = p.Days;
  target[0x10][6] = 1;
  target[0x10][7] = 100;
  target[0x10][8] = 0;
  target[0x60] = old.at(0x60);
  put16(target[0x60], 3, p.Start);
  std::fill(target[0x60].begin() + 5, target[0x60].end(), 0xFF);
  if (p.Evening != 0) put16(target[0x60], 5, p.Evening);
  target[0x80] = old.at(0x80);
  put16(target[0x80], 3, p.Minutes);
  put16(target[0x80], 9, p.Minutes);
  bool differs = false;
  for (const auto& [page, bytes] : target) differs = differs || bytes != old.at(page);
  if (!differs) {
    log("irrigation: the schedule already matches");
    return {false, std::nullopt};
  }
  log(fmt::format("irrigation: program A target: days {:02X}, start {}, {}, zones 1 and 2 {} min each, budget 100%",
                  p.Days, hhmm(p.Start), p.Evening != 0 ? "evening start " + hhmm(p.Evening) : "no evening start",
                  p.Minutes));
  if (!apply) return {true, std::nullopt};
  if (auto ok = idle(ctx); !ok) return {true, ok.error()};
  if (auto ok = SaveBackup(backup, old); !ok) return {true, ok.error()};

  // Putting the old pages back runs even when the caller has gone: a
  // half-written program A must not stay. Its time starts when it begins,
  // so slow writes before it don't use it up.
  const auto putBack = [&](std::initializer_list<std::uint8_t> order) -> std::optional<platform::Error> {
    auto [undoCtx, cancelUndo, limit] = platform::WithLimit(clk(), platform::Context::Background(), kRollBack);
    for (std::uint8_t b : order) {
      if (auto r = writePage(undoCtx, b, old.at(b)); !r) {
        cancelUndo();
        return r.error();
      }
    }
    cancelUndo();
    return std::nullopt;
  };
  Bytes off = old.at(0x60);
  std::fill(off.begin() + 3, off.end(), 0xFF);
  if (auto ok = writePage(ctx, 0x60, off); !ok) {
    const auto back = putBack({0x60});
    if (back) {
      return {true, platform::Errorf("rainbird: turning the starts off failed ({}) and putting them back failed ({}); "
                                     "the old pages are in {}",
                                     ok.error().Text(), back->Text(), backup)};
    }
    return {true, platform::Wrapf(ok.error(), "rainbird: turning the starts off failed and the old starts are back: {}",
                                  ok.error().Text())};
  }
  // The new starts go in last: until then program A has none.
  for (std::uint8_t page : {0x10, 0x80, 0x60}) {
    auto ok = writePage(ctx, page, target.at(page));
    if (ok) continue;
    const auto undo = putBack({0x10, 0x80, 0x60});
    if (undo) {
      return {true, platform::Errorf("rainbird: the schedule write failed ({}) and putting it back failed ({}); the "
                                     "old pages are in {}",
                                     ok.error().Text(), undo->Text(), backup)};
    }
    return {true, platform::Wrapf(ok.error(), "rainbird: the schedule write failed and the old schedule is back: {}",
                                  ok.error().Text())};
  }
  auto now = ReadPages(ctx);
  if (!now) return {true, now.error()};
  for (std::uint8_t page : kSchedulePages) {
    const Bytes& want = target.contains(page) ? target.at(page) : old.at(page);
    if (now->at(page) != want) return {true, platform::Errorf("rainbird: schedule page {:02X} differs after the write", page)};
  }
  log("irrigation: program A written and read back");
  return {true, std::nullopt};
}

Result<void> Client::SyncClock(const platform::Context& ctx, std::chrono::system_clock::time_point now,
                               int offsetSeconds, bool apply, const LogFunc& logf) {
  using namespace std::chrono;
  if (auto ok = verified(ctx); !ok) return ok;
  auto t = expect(ctx, Bytes{0x10}, 4);
  if (!t) return Fail(t.error());
  auto d = expect(ctx, Bytes{0x12}, 4);
  if (!d) return Fail(d.error());
  const Bytes& tm = *t;
  if (tm[1] > 23 || tm[2] > 59 || tm[3] > 59) return Fail(platform::Errorf("rainbird: clock reply {}", spacedHex(tm)));
  const Bytes& dt = *d;
  const int year = (dt[2] & 0x0F) * 256 + dt[3];
  // The wanted time is now's wall clock in its own zone, carried as UTC like
  // the controller's.
  const auto wall = floor<seconds>(now) + seconds(offsetSeconds);
  const auto ctrl = wallClock(year, dt[2] >> 4, dt[1], tm[1], tm[2], tm[3]);
  const auto diff = ctrl ? wall - *ctrl : hours(24 * 366);  // a date that does not exist is far off
  if (diff > -minutes(2) && diff < minutes(2)) return {};
  if (logf) {
    logf(fmt::format("irrigation: the controller's clock is {} off; setting it to {}",
                     platform::FormatDuration(duration_cast<nanoseconds>(diff)),
                     rfc3339At(now, offsetSeconds)));
  }
  if (!apply) return {};
  const year_month_day ymd{floor<days>(wall)};
  const int y = static_cast<int>(ymd.year());
  const hh_mm_ss hms{wall - floor<days>(wall)};
  if (auto ok = command(ctx, Bytes{0x13, static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day())),
                                   static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()) * 16 + y / 256),
                                   static_cast<std::uint8_t>(y % 256)});
      !ok) {
    return ok;
  }
  if (auto ok = command(ctx, Bytes{0x11, static_cast<std::uint8_t>(hms.hours().count()),
                                   static_cast<std::uint8_t>(hms.minutes().count()),
                                   static_cast<std::uint8_t>(hms.seconds().count())});
      !ok) {
    return ok;
  }
  auto again = expect(ctx, Bytes{0x10}, 4);
  if (!again) return Fail(again.error());
  const Bytes& a = *again;
  auto got = floor<days>(wall) + hours(a[1]) + minutes(a[2]) + seconds(a[3]);
  auto off = got - wall;
  if (off < -hours(12)) off += hours(24);
  if (off < seconds(0) || off > seconds(60)) return Fail("rainbird: the clock reads back different");
  if (logf) logf("irrigation: controller clock set and read back");
  return {};
}

Result<int> Client::RainDelay(const platform::Context& ctx) {
  auto r = expect(ctx, Bytes{0x36}, 3);
  if (!r) return Fail(r.error());
  return ((*r)[1] << 8) | (*r)[2];
}

Result<void> Client::SetRainDelay(const platform::Context& ctx, int days) {
  if (days < 0 || days > 14) return Fail("rainbird: a rain delay is 0 to 14 days");
  if (auto ok = verified(ctx); !ok) return ok;
  if (auto ok = command(ctx, Bytes{0x37, 0x00, static_cast<std::uint8_t>(days)}); !ok) return ok;
  auto got = RainDelay(ctx);
  if (!got) return Fail(got.error());
  if (*got != days) return Fail(platform::Errorf("rainbird: rain delay reads back {}, not {}", *got, days));
  return {};
}

}  // namespace brivanta::drivers::rainbird
