// The snapshot pages: download the state directory as one file, upload one
// to restore at the next start, or drop a waiting restore.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "internal/snapshot/snapshot.h"
#include "internal/ui/limiter.h"
#include "internal/ui/pages_snapshot.h"
#include "platform/plural.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

// An upload is refused beyond this many bytes.
constexpr std::size_t kSnapshotBody = 31457280;
constexpr std::string_view kNotWhole = "That file is too big for a snapshot, or didn't arrive whole.";

struct utcTime {
  int year;
  unsigned month, day;
  long hour, minute;
};

utcTime utcOf(Clock::time_point t) {
  const auto days = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd(days);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::minutes>(t - days));
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count())};
}

// The reason an upload could not be read, as the page says it.
enum class uploadFault { kNone, kWhole, kMissing };

// The content of the "file" part of a multipart/form-data body. The HTTP
// server hands the handler the whole body in memory, so the part is read in
// place, with no copy and no temporary file. A part without a file name is
// not a file (a form sends one with an empty name when nothing was chosen).
std::pair<std::string_view, uploadFault> uploadedFile(const Request& req) {
  const std::string type = req.Header("Content-Type");
  const std::string_view t = type;
  if (!platform::HasPrefixFoldASCII(t, "multipart/form-data")) return {{}, uploadFault::kWhole};
  const auto at = t.find("boundary=");
  if (at == std::string_view::npos) return {{}, uploadFault::kWhole};
  std::string_view boundary = t.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  if (boundary.empty() || boundary.size() > 70) return {{}, uploadFault::kWhole};

  const std::string delim = "--" + std::string(boundary);
  const std::string lineDelim = "\r\n" + delim;
  const std::string_view body = req.body;
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return {{}, uploadFault::kWhole};
  std::optional<std::string_view> file;
  while (true) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // the closing delimiter: the body is whole
    if (body.substr(pos, 2) != "\r\n") return {{}, uploadFault::kWhole};
    pos += 2;
    const auto headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string_view::npos) return {{}, uploadFault::kWhole};
    const std::string_view head = body.substr(pos, headEnd - pos);
    const std::size_t start = headEnd + 4;
    const auto next = body.find(lineDelim, start);
    if (next == std::string_view::npos) return {{}, uploadFault::kWhole};
    // The part's name and file name, from its Content-Disposition line.
    std::string_view disp;
    for (std::size_t l = 0; l < head.size();) {
      auto e = head.find("\r\n", l);
      if (e == std::string_view::npos) e = head.size();
      const std::string_view line = head.substr(l, e - l);
      constexpr std::string_view kDisp = "content-disposition:";
      if (platform::HasPrefixFoldASCII(line, kDisp)) disp = line.substr(kDisp.size());
      l = e + 2;
    }
    auto param = [&](std::string_view key) -> std::optional<std::string_view> {
      for (std::size_t i = 0; (i = disp.find(key, i)) != std::string_view::npos; i += key.size()) {
        if (i > 0 && disp[i - 1] != ' ' && disp[i - 1] != ';') continue;
        std::string_view v = disp.substr(i + key.size());
        if (!v.empty() && v.front() == '"') {
          v.remove_prefix(1);
          return v.substr(0, v.find('"'));
        }
        return v.substr(0, v.find(';'));
      }
      return std::nullopt;
    };
    const auto name = param("name=");
    const auto filename = param("filename=");
    if (!file && name && *name == "file" && filename && !filename->empty()) {
      file = body.substr(start, next - start);
    }
    pos = next + 2;
  }
  if (!file) return {{}, uploadFault::kMissing};
  return {*file, uploadFault::kNone};
}

}  // namespace

std::string snapshotPages::slug(std::string_view name) {
  std::string out;
  bool replaced = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
      replaced = false;
    } else if (!out.empty() && !replaced) {
      out += '-';
      replaced = true;
    }
  }
  if (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("helper") : out;
}

std::string snapshotPages::snapshotFileName(std::string_view name, Clock::time_point created) {
  const std::string s = slug(name);
  const utcTime u = utcOf(created);
  return fmt::format("{}-{:04}-{:02}-{:02}-{:02}{:02}.json",
                     s == "brivanta-helper" ? std::string("brivanta-helper") : "brivanta-helper-" + s, u.year,
                     u.month, u.day, u.hour, u.minute);
}

View snapshotPages::snapshotData() const {
  View v;
  v.Set("Staged", snapshot::Staged(cfg_.Dir));
  std::error_code ec;
  v.Set("Before", std::filesystem::exists(std::filesystem::symlink_status(cfg_.Dir + "/before-restore", ec)));
  v.Set("Restoring", false);
  return v;
}

namespace {

View restoringView(const snapshot::Snapshot& s) {
  const utcTime u = utcOf(s.Created);
  const int fabrics = s.Fabrics();
  return View()
      .Set("Files", platform::Plural(static_cast<long long>(s.Files.size()), "file", "files"))
      .Set("Created", fmt::format("{} {} {} {:02}:{:02}", u.day, monthName(u.month), u.year, u.hour, u.minute))
      .Set("HasName", !s.Name.empty())
      .Set("Name", s.Name)
      .Set("Helper", s.Helper)
      .Set("HasHelper", !s.Helper.empty())
      .Set("Paired", fabrics > 0)
      .Set("Fabrics", FabricCount(fabrics));
}

}  // namespace

Response snapshotPages::snapshotFail(const Request& req, std::string message) const {
  page p;
  p.Title = "Snapshot";
  p.Nav = true;
  p.Error = std::move(message);
  p.Data = snapshotData();
  Response resp = core_.render("snapshot", std::move(p));
  if (resp.status == 200 && req.Header("HX-Request") != "true") resp.status = 400;
  return resp;
}

Response snapshotPages::snapshotPage(const Request&) {
  page p;
  p.Title = "Snapshot";
  p.Nav = true;
  p.Data = snapshotData();
  return core_.render("snapshot", std::move(p));
}

Response snapshotPages::snapshotDownload(const Request& req) {
  auto s = snapshot::Take(cfg_.Dir, cfg_.Name, cfg_.Version, core_.now());
  if (!s) return snapshotFail(req, "Couldn't take a snapshot: " + s.error().Text());
  std::string body = snapshot::Encode(*s);
  cfg_.Logf(fmt::format("ui: snapshot taken from {} ({})", clientHost(req.remote.String()),
                        platform::Plural(static_cast<long long>(s->Files.size()), "file", "files")));
  Response resp;
  resp.status = 200;
  resp.SetHeader("Content-Type", "application/json");
  resp.SetHeader("Content-Disposition",
                 "attachment; filename=\"" + snapshotFileName(cfg_.Name, s->Created) + "\"");
  resp.body = std::move(body);
  return resp;
}

Response snapshotPages::snapshotRestore(const Request& req) {
  if (req.body.size() > kSnapshotBody) return snapshotTooBig(req);
  const auto [bytes, fault] = uploadedFile(req);
  if (fault == uploadFault::kWhole) return snapshotFail(req, std::string(kNotWhole));
  if (fault == uploadFault::kMissing) return snapshotFail(req, "Choose a snapshot file first.");
  auto s = snapshot::Parse(bytes);
  if (!s) return snapshotFail(req, "Nothing changed: " + s.error().Text() + ".");
  if (auto r = snapshot::Stage(cfg_.Dir, *s); !r) {
    return snapshotFail(req, "Nothing changed: " + r.error().Text() + ".");
  }
  const utcTime u = utcOf(s->Created);
  cfg_.Logf(fmt::format(
      "ui: restore of a snapshot from {:04}-{:02}-{:02} {:02}:{:02} staged from {} ({} files); it takes effect at "
      "the next start",
      u.year, u.month, u.day, u.hour, u.minute, clientHost(req.remote.String()), s->Files.size()));
  page p;
  p.Title = "Snapshot";
  p.Nav = true;
  p.Flash = "The snapshot is ready. It takes effect when the helper restarts.";
  View data = snapshotData();
  data.Set("Restoring", restoringView(*s));
  p.Data = std::move(data);
  return core_.render("snapshot", std::move(p));
}

Response snapshotPages::snapshotTooBig(const Request& req) { return snapshotFail(req, std::string(kNotWhole)); }

Response snapshotPages::snapshotCancel(const Request& req) {
  if (auto r = snapshot::Unstage(cfg_.Dir); !r) {
    Response resp = snapshotFail(req, r.error().Text());
    resp.SetHeader("HX-Replace-Url", "/snapshot");
    return resp;
  }
  cfg_.Logf(fmt::format("ui: staged restore dropped from {}", clientHost(req.remote.String())));
  page p;
  p.Title = "Snapshot";
  p.Nav = true;
  p.Flash = "The restore is off; nothing changed.";
  p.Data = snapshotData();
  Response resp = core_.render("snapshot", std::move(p));
  resp.SetHeader("HX-Replace-Url", "/snapshot");
  return resp;
}

void snapshotPages::Routes(Router& r) {
  r.Add("GET /snapshot", Access::kSession, handle(this, &snapshotPages::snapshotPage));
  r.Add("POST /snapshot/download", Access::kSession, handle(this, &snapshotPages::snapshotDownload));
  r.Add("POST /snapshot/restore", Access::kSession, handle(this, &snapshotPages::snapshotRestore),
        handle(this, &snapshotPages::snapshotTooBig));
  r.Add("POST /snapshot/cancel", Access::kSession, handle(this, &snapshotPages::snapshotCancel));
}

}  // namespace brivanta::ui
