#include "platform/log.h"

#include <atomic>
#include <ctime>

#include "platform/clock.h"
#include "platform/strings.h"

namespace platform {

LogRing::LogRing(std::size_t capacity, std::uint64_t first_seq, Clock* clock)
    : cap_(capacity), clock_(clock != nullptr ? *clock : SystemClock()), next_(first_seq) {}

void LogRing::Add(std::string_view text) {
  const auto t = clock_.Wall();
  std::lock_guard lk(mu_);
  if (cap_ == 0) return;
  if (lines_.size() == cap_) lines_.pop_front();
  lines_.push_back(LogLine{next_++, t, std::string(text)});
}

std::vector<LogLine> LogRing::Since(std::uint64_t after) const {
  std::lock_guard lk(mu_);
  std::vector<LogLine> out;
  for (const auto& l : lines_) {
    if (l.seq > after) out.push_back(l);
  }
  return out;
}

Logger::Logger() : Logger(FileWriter(stdout), nullptr) {}

Logger::Logger(Writer out, LogRing* ring, Clock* clock)
    : out_(std::move(out)), ring_(ring), clock_(clock != nullptr ? *clock : SystemClock()) {}

std::string Logger::Stamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&tt, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

void Logger::Print(std::string_view raw) {
  // A trailing line end is the writer's business, as with a printf logger.
  if (!raw.empty() && raw.back() == '\n') raw.remove_suffix(1);
  // Messages carry what devices, clouds and servers say (names, error
  // bodies): its control characters are escaped here, once for every caller,
  // so none reaches the terminal or forges a line of its own.
  const std::string msg = Printable(raw);
  std::string line = Stamp(clock_.Wall());
  line.append(msg);
  line.push_back('\n');
  std::lock_guard lk(mu_);
  if (out_) out_(line);
  if (ring_) ring_->Add(msg);
}

namespace {
std::atomic<Logger*> g_default{nullptr};
}

Logger& DefaultLogger() {
  static Logger fallback;
  Logger* l = g_default.load();
  return l ? *l : fallback;
}

void SetDefaultLogger(Logger* l) { g_default.store(l); }

Logger::Writer FileWriter(std::FILE* f) {
  return [f](std::string_view s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
  };
}

}  // namespace platform
