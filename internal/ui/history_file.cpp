// graphs.json.gz: the dashboard history kept across restarts. Whatever a file
// holds is checked and trimmed to the span, so an old, foreign or damaged file
// can at worst leave the graphs empty.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/ui/history.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"

namespace brivanta::ui {

namespace {

using platform::json::OrderedJson;

constexpr std::size_t kGraphsLimit = std::size_t{64} << 20;  // decompressed bytes
// Minutes are stored by position, without names, so this number is what tells a reader which
// layout it has.
constexpr std::int64_t kGraphsVersion = 1;
constexpr char kGraphsName[] = "graphs.json.gz";
// The zero time as the file writes an unset one.
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
// Limits the runs and the firings separately on restore, counting those already in the history.
constexpr std::size_t kGraphsMaxItems = 1000;

std::string graphsTime(std::optional<Clock::time_point> t) {
  // The epoch is the history's own mark for "not set", so it is written like an absent time and
  // reads back as absent.
  if (!t || *t == Clock::time_point{}) return std::string(kZeroTime);
  return platform::FormatRFC3339Local(*t);
}

namespace json = platform::json;

// A time of the file: absent for null, a missing key or the zero time.
json::Target graphsTimeField(std::optional<Clock::time_point>& out) {
  // The returned target keeps a reference to out, so the record must stay in place until decoding
  // is over. The same holds for the other field helpers.
  return json::Custom{[&out](const json::Scalar& v) -> platform::Result<bool> {
    if (v.kind != json::Kind::kString) return false;
    // Years before the clock's range are treated as unset; the zero time is one.
    if (v.text.starts_with("0001")) {
      out.reset();
      return true;
    }
    auto t = platform::ParseRFC3339(v.text);
    if (!t) return platform::Fail(t.error());
    out = *t;
    return true;
  }};
}

// A whole number of the file; positive numbers past the signed range are
// refused as out of range.
json::Target graphsIntField(std::int64_t& out, std::string_view key) {
  return json::Custom{[&out, key](const json::Scalar& v) -> platform::Result<bool> {
    // 1.5 is refused here as not a whole number, while a whole number too large for 64 signed bits
    // gets its own message below.
    if (v.kind != json::Kind::kNumber || v.fraction) return false;
    if (!v.int64) return platform::Fail(fmt::format("json: {} out of range", key));
    out = *v.int64;
    return true;
  }};
}

json::Target graphsObject(std::function<json::Bindings()> open, std::string_view notObject) {
  return json::Nested{json::Nested::Shape::kOne, {}, std::move(open), {}, notObject};
}

json::Bindings runFields(savedRun& r) {
  return {
      {"timer", graphsIntField(r.timer, "timer"), "whole number"},
      {"start", graphsTimeField(r.start), "time"},
      {"end", graphsTimeField(r.end), "time"},
      {"deadline", graphsTimeField(r.deadline), "time"},
      {"ended", &r.ended, "text"},
  };
}

json::Bindings dashboardFields(savedDashboard& d) {
  // The first eight numbers of a minute count; any after them are not read.
  auto minute = [](std::array<double, 8>& row) -> json::Target {
    return std::make_shared<const json::Each>(json::Each{
        json::Each::Shape::kList,
        [&row](std::string_view, std::size_t i) -> std::optional<json::Target> {
          // Indexes 0 to 7 bind to the row; index 8 and later have no target, so a longer row is
          // still accepted.
          if (i >= row.size()) return std::nullopt;
          return json::Target(&row[i]);
        },
        {}, json::NullItem::kZero, "json: a minute holds a non-number"});
  };
  auto run = [](savedRun& r) { return graphsObject([&r] { return runFields(r); }, "json: a run is not an object"); };
  auto fire = [](savedFire& f) {
    return graphsObject(
        [&f] {
          return json::Bindings{{"alert", graphsIntField(f.alert, "alert"), "whole number"},
                                {"at", graphsTimeField(f.at), "time"}};
        },
        "json: a firing is not an object");
  };
  return {
      {"since", graphsTimeField(d.since), "time"},
      {"minutes", json::EachOf(d.minutes, minute, json::NullItem::kRefuse, "json: a minute is not a list")},
      {"runs", json::EachOf(d.runs, run, json::NullItem::kRefuse)},
      {"fires", json::EachOf(d.fires, fire, json::NullItem::kRefuse)},
  };
}

platform::Result<graphsFile> decodeGraphs(std::string_view text) {
  auto doc = platform::json::Parse(text);
  if (!doc) return platform::Fail(doc.error());
  // The bindings below point into f, and dashboardFields is given a dashboard that emplace has
  // just created inside it.
  graphsFile f;
  const json::Bindings fields = {
      {"version", graphsIntField(f.version, "version"), "whole number"},
      {"saved", graphsTimeField(f.saved), "time"},
      {"dashboard", json::Nested{json::Nested::Shape::kOptional,
                                 {},
                                 [&f] { return dashboardFields(f.dashboard.emplace()); },
                                 [&f] { f.dashboard.reset(); },
                                 "json: dashboard is not an object"}},
  };
  if (auto r = json::Decode(*doc, fields,
                            {.fold = json::Fold::kASCII,
                             .null_document = false,
                             .mismatch = "json: {key} is not a {type}",
                             .not_object = "json: the document is not an object"});
      !r) {
    return platform::Fail(r.error());
  }
  // A document without a version leaves the field at 0 and fails here as "layout 0, not 1".
  if (f.version != kGraphsVersion) return platform::Fail(fmt::format("layout {}, not {}", f.version, kGraphsVersion));
  return f;
}

// A gzip reader that stops as soon as the output passes the limit, so a
// small file that would inflate to gigabytes costs no more than the limit.
class gunzipper {
 public:
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer. z_ is zeroed by its
  // initialiser, which selects zlib's default allocator.
  gunzipper() { ok_ = inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK; }
  ~gunzipper() {
    if (ok_) inflateEnd(&z_);
  }
  // A copy would share zlib's state and release it twice.
  gunzipper(const gunzipper&) = delete;
  gunzipper& operator=(const gunzipper&) = delete;

  // Inflates in; an error for a damaged stream or output past the limit.
  platform::Result<void> feed(std::string_view in) {
    constexpr std::size_t kSlice = std::size_t{1} << 30;  // what zlib's counters hold
    // avail_in is a 32-bit counter, so larger input goes in by slices. Empty input still reaches
    // feedSlice, which accepts it; finish then reports the missing end.
    for (; in.size() > kSlice; in.remove_prefix(kSlice)) {
      if (auto r = feedSlice(in.substr(0, kSlice)); !r) return r;
    }
    return feedSlice(in);
  }
  // The whole output once the input is over; an error for a cut stream.
  // It points into the gunzipper, which must outlive it.
  platform::Result<std::string_view> finish() const {
    // ended_ is set only when zlib has read a member to its end and checked its trailer, so a file
    // cut anywhere inside a member fails here.
    if (!ended_) return platform::Fail("gzip: unexpected end of the file");
    return std::string_view(out_.get(), size_);
  }

 private:
  platform::Result<void> feedSlice(std::string_view in) {
    if (!ok_) return platform::Fail("gzip: can't start the decompressor");
    // zlib's pointer type may lack const, but inflate only reads from the input.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (z_.avail_in > 0) {
      // Reached only if bytes remain after a finished member. Clearing ended_ makes a cut second
      // member fail in finish, and stray bytes after the first are read as a header and refused.
      if (ended_) {
        // Another member follows the last one.
        if (inflateReset(&z_) != Z_OK) return platform::Fail("gzip: can't restart the decompressor");
        ended_ = false;
      }
      // Grown by doubling to 1 MiB, then straight to the bound and one byte,
      // left uninitialised: the system backs pages only once written, and a
      // big file is copied once, not at every doubling.
      if (size_ == cap_) {
        // The sizes run 64 KiB, 128 KiB and so on to 1 MiB, then 64 MiB plus one byte. That last
        // byte is what lets size_ pass the limit: exactly 64 MiB is accepted, one byte more is
        // "too big", so the buffer never has to grow again.
        std::size_t cap = cap_ == 0 ? std::size_t{1} << 16 : cap_ < (std::size_t{1} << 20) ? cap_ * 2 : kGraphsLimit + 1;
        std::unique_ptr<char[]> bigger(new char[cap]);
        if (size_ > 0) std::memcpy(bigger.get(), out_.get(), size_);
        out_ = std::move(bigger);
        cap_ = cap;
      }
      std::size_t room = cap_ - size_;
      std::size_t chunk = std::min<std::size_t>(room, 1 << 20);
      z_.next_out = reinterpret_cast<Bytef*>(out_.get() + size_);
      z_.avail_out = static_cast<uInt>(chunk);
      int rc = inflate(&z_, Z_NO_FLUSH);
      // avail_out is what inflate left unused: a chunk of 65536 with 15536 left means 50000 new
      // bytes.
      size_ += chunk - z_.avail_out;
      // Tested before the return code, so output past the limit is refused even if the stream ends
      // in the same call.
      if (size_ > kGraphsLimit) return platform::Fail("too big");
      if (rc == Z_STREAM_END) {
        ended_ = true;
        started_ = true;
        continue;
      }
      // Only the very first header gets this message, for a file that isn't gzip at all; a bad
      // header in a later member falls through to the general error.
      if (rc == Z_DATA_ERROR && !started_ && z_.msg != nullptr && std::strcmp(z_.msg, "incorrect header check") == 0) {
        return platform::Fail("gzip: invalid header");
      }
      // Z_BUF_ERROR only means that this call could make no progress, so it isn't treated as
      // damage. Other codes end the read, with a fallback text as zlib may leave msg null.
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return platform::Fail(fmt::format("gzip: {}", z_.msg != nullptr ? z_.msg : "damaged data"));
      }
      started_ = true;
    }
    return {};
  }

  z_stream z_{};
  bool ok_ = false;
  bool started_ = false;
  bool ended_ = false;
  // Only the first size_ of the cap_ bytes are written; the rest are uninitialised and must not be
  // read.
  std::unique_ptr<char[]> out_;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

}  // namespace

platform::Result<std::string> gunzipGraphs(std::string_view gz) {
  gunzipper g;
  if (auto r = g.feed(gz); !r) return platform::Fail(r.error());
  auto text = g.finish();
  if (!text) return platform::Fail(text.error());
  // The view points into g, which ends with this function, so the text is copied out.
  return std::string(*text);
}

platform::Result<graphsFile> parseGraphs(std::string_view gz) {
  gunzipper g;
  if (auto r = g.feed(gz); !r) return platform::Fail(r.error());
  auto text = g.finish();
  if (!text) return platform::Fail(text.error());
  // Decoding happens while g is still alive, so up to 64 MiB of text needn't be copied first.
  return decodeGraphs(*text);
}

platform::Result<graphsFile> readGraphs(const std::string& path) {
  auto gz = platform::ReadFile(path);
  if (!gz) return platform::Fail(gz.error());
  return parseGraphs(*gz);
}

platform::Result<std::string> encodeGraphs(const graphsFile& f) {
  OrderedJson doc = OrderedJson::object();
  doc["version"] = f.version;
  doc["saved"] = graphsTime(f.saved);
  if (f.dashboard) {
    const savedDashboard& d = *f.dashboard;
    OrderedJson dash = OrderedJson::object();
    dash["since"] = graphsTime(d.since);
    // Empty lists are left out of the document; the reader then leaves them empty.
    if (!d.minutes.empty()) {
      OrderedJson rows = OrderedJson::array();
      for (const auto& m : d.minutes) {
        OrderedJson row = OrderedJson::array();
        for (double v : m) {
          // Whole numbers go as integers, so they read back exactly.
          if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0) {
            row.push_back(static_cast<std::int64_t>(v));
          } else if (std::isfinite(v)) {
            row.push_back(v);
          } else {
            // JSON has no way to write infinity or NaN. A 0 keeps the numbers after it in their
            // positions.
            row.push_back(0);
          }
        }
        rows.push_back(std::move(row));
      }
      dash["minutes"] = std::move(rows);
    }
    if (!d.runs.empty()) {
      OrderedJson runs = OrderedJson::array();
      for (const auto& r : d.runs) {
        OrderedJson j = OrderedJson::object();
        j["timer"] = r.timer;
        j["start"] = graphsTime(r.start);
        // An open run is written with neither "end" nor "ended"; restore refuses a run that has
        // just one of them.
        if (r.end) j["end"] = graphsTime(r.end);
        j["deadline"] = graphsTime(r.deadline);
        if (!r.ended.empty()) j["ended"] = r.ended;
        runs.push_back(std::move(j));
      }
      dash["runs"] = std::move(runs);
    }
    if (!d.fires.empty()) {
      OrderedJson fires = OrderedJson::array();
      for (const auto& x : d.fires) {
        OrderedJson j = OrderedJson::object();
        j["alert"] = x.alert;
        j["at"] = graphsTime(x.at);
        fires.push_back(std::move(j));
      }
      dash["fires"] = std::move(fires);
    }
    doc["dashboard"] = std::move(dash);
  }
  std::string text = platform::json::Marshal(doc);

  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return platform::Fail("gzip: can't start the compressor");
  }
  // deflateBound gives the largest size the output can take, so one deflate call with Z_FINISH is
  // enough and no loop is needed.
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  // Cuts the unused tail. Left in place, its zero bytes would be read back as the start of another
  // gzip member and the file refused.
  out.resize(std::min<std::size_t>(z.total_out, out.size()));
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return platform::Fail("gzip: compressing failed");
  return out;
}

savedDashboard history::save(Clock::time_point now) const {
  std::lock_guard lock(mu_);
  savedDashboard d;
  d.since = since_;
  Clock::duration span = spanLocked();
  // The cutoff itself is excluded: at minute 30000000 with a span of 1440 minutes, 29998561 to
  // 30000000 are kept, which is 1440 minutes. Slots that were never used have minute 0 and fall
  // out by the same test.
  std::int64_t cutoff = unixMinute(now) - static_cast<std::int64_t>(span / std::chrono::minutes(1));
  std::int64_t last = unixMinute(now);
  for (const minute& m : mins_) {
    if (m.at <= cutoff || m.at > last) continue;
    d.minutes.push_back({static_cast<double>(m.at), static_cast<double>(m.timers), static_cast<double>(m.alerts),
                         static_cast<double>(m.lines), static_cast<double>(m.problems),
                         static_cast<double>(m.mem), m.cpu, m.wall});
  }
  // Ring order isn't time order: with 1440 slots, minute 1440 sits in slot 0, ahead of minute
  // 1439.
  std::sort(d.minutes.begin(), d.minutes.end(), [](const auto& a, const auto& b) { return a[0] < b[0]; });
  for (const timerRun& r : runs_) {
    savedRun s;
    s.timer = r.timer;
    s.start = r.start;
    s.deadline = r.deadline;
    if (!r.open()) {
      s.end = r.end;
      s.ended = r.ended;
    }
    d.runs.push_back(std::move(s));
  }
  for (const alertFire& f : fires_) d.fires.push_back(savedFire{f.alert, f.at});
  return d;
}

namespace {

// A row's number that must be a whole number from 0 below limit.
bool graphsWholeBelow(double v, double limit) { return std::isfinite(v) && v >= 0 && v < limit && v == std::trunc(v); }

}  // namespace

// Trims to the span in force at the time of the call, so a span longer than the default has to be
// set before, or the older data is dropped.
void history::restore(const savedDashboard* d, Clock::time_point now) {
  if (d == nullptr) return;
  std::lock_guard lock(mu_);
  ++gen_;
  Clock::duration span = spanLocked();
  Clock::time_point cutoff = now - span;
  std::int64_t first = unixMinute(cutoff);
  std::int64_t last = unixMinute(now);
  // 2^31: a count below it fits an int, so the casts further down are defined.
  constexpr double kCountLimit = 2147483648.0;
  constexpr double kWholeLimit = 9007199254740992.0;  // 2^53

  for (const auto& row : d->minutes) {
    bool ok = graphsWholeBelow(row[1], kCountLimit) && graphsWholeBelow(row[2], kCountLimit) && graphsWholeBelow(row[3], kCountLimit) &&
              graphsWholeBelow(row[4], kCountLimit) && graphsWholeBelow(row[0], kWholeLimit) && graphsWholeBelow(row[5], kWholeLimit) &&
              std::isfinite(row[6]) && row[6] >= 0 && std::isfinite(row[7]) && row[7] >= 0;
    if (!ok) continue;
    auto m = static_cast<std::int64_t>(row[0]);
    // first is excluded, as the cutoff is in save. Minute 0 is refused because it marks an unused
    // slot.
    if (m <= first || m > last || m <= 0) continue;
    if (mins_.empty()) mins_.assign(static_cast<std::size_t>(span / std::chrono::minutes(1)), minute{});
    minute& slot = mins_[static_cast<std::size_t>(m) % mins_.size()];
    // A slot that already holds the same or a later minute stays, so samples taken before the
    // restore and the first of two equal rows win.
    if (slot.at >= m) continue;
    // Filled by position: the order of minute's members, of this list and of the row built in save
    // must stay the same.
    slot = minute{m,
                  static_cast<int>(row[1]),
                  static_cast<int>(row[2]),
                  static_cast<int>(row[3]),
                  static_cast<int>(row[4]),
                  static_cast<std::uint64_t>(row[5]),
                  row[6],
                  row[7]};
  }

  if (d->since && *d->since != Clock::time_point{} && !(*d->since > now)) since_ = *d->since;

  for (const savedRun& s : d->runs) {
    if (runs_.size() >= kGraphsMaxItems) break;
    // Without a start and a deadline a run can't be drawn or closed, since end compares the time
    // with the deadline.
    if (!s.start || *s.start > now || !s.deadline) continue;
    // Only closed runs are tested against the cutoff; an open one is kept however long ago it
    // started.
    if (s.end && (*s.end > now || *s.end < cutoff)) continue;
    if (!s.ended.empty() && s.ended != "stopped" && s.ended != "finished" && s.ended != "restarted") continue;
    // open() looks only at the word, so a run with an end but no word would count as still open.
    if (s.end.has_value() != !s.ended.empty()) continue;
    runs_.push_back(timerRun{s.timer, "", *s.start, s.end.value_or(Clock::time_point{}), *s.deadline, s.ended});
  }
  // Open runs stay open here. The next sample with a snapshot settles them: a timer due at 12:00
  // while the program was down until 12:30 is no longer running, so track closes it as "finished"
  // at 12:00.
  open_.clear();
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    timerRun& r = runs_[i];
    if (!r.open()) continue;
    if (auto it = open_.find(r.timer); it != open_.end()) {
      // Two open runs of one timer can't share an entry in open_, so the one listed first is
      // closed where the other starts.
      timerRun& earlier = runs_[it->second];
      earlier.end = r.start;
      earlier.ended = "restarted";
    }
    open_[r.timer] = i;
  }

  fired_.clear();
  for (const savedFire& f : d->fires) {
    if (fires_.size() >= kGraphsMaxItems) break;
    if (!f.at || *f.at > now || *f.at < cutoff) continue;
    fires_.push_back(alertFire{f.alert, "", *f.at});
    auto it = fired_.find(f.alert);
    // Keeps the latest firing of an alert: 10:00 and 11:00 leave 11:00. trackFires skips a firing
    // equal to this entry, so one that the state still carries after a restart isn't listed twice.
    if (it == fired_.end() || it->second < *f.at) fired_[f.alert] = *f.at;
  }
  std::stable_sort(fires_.begin(), fires_.end(), [](const alertFire& x, const alertFire& y) { return x.at < y.at; });
}

std::string Server::graphsPath() const {
  // An empty path turns off both loading and saving. Otherwise "/data" and "/data/" both give
  // "/data/graphs.json.gz".
  if (demo_ || cfg_.Dir.empty()) return "";
  std::string dir = cfg_.Dir;
  if (dir.back() != '/') dir += '/';
  return dir + kGraphsName;
}

void Server::saveGraphs() {
  std::string path = graphsPath();
  if (path.empty()) return;
  // Taken before the time and the copy of the history, so saves run one after another and the last
  // one written holds the newest data. The history's own lock is held only for the copy, not while
  // compressing and writing.
  std::lock_guard lock(graphsSaving_);
  Clock::time_point now = cfg_.Now();
  graphsFile f;
  f.version = kGraphsVersion;
  f.saved = now;
  f.dashboard = hist.save(now);
  auto gz = encodeGraphs(f);
  // A failed encoding skips the write, so the file on disk stays as it was; both failures end in
  // the one log line below.
  platform::Result<void> w = gz ? writeFileOwned(path, *gz, nullptr) : platform::Result<void>(platform::Fail(gz.error()));
  if (!w) cfg_.Logf(fmt::format("ui: couldn't save the graphs: {}", w.error().what()));
}

void Server::loadGraphs() {
  std::string path = graphsPath();
  if (path.empty()) return;
  auto f = readGraphs(path);
  if (!f) {
    // No file is the normal case on a first start, so it isn't logged. After another failure the
    // history stays as it is, and the next successful save replaces the file.
    if (platform::Is(f.error(), platform::ErrNotExist)) return;
    cfg_.Logf(fmt::format("ui: {}: {}; the graphs start again", kGraphsName, f.error().what()));
    return;
  }
  if (f->dashboard) hist.restore(&*f->dashboard, cfg_.Now());
}

}  // namespace brivanta::ui
