#include "internal/ui/logs.h"

#include <algorithm>
#include <array>

#include "platform/clock.h"
#include "platform/strings.h"

namespace brivanta::ui {

namespace {

constexpr std::array<std::string_view, 12> kProblemWords = {
    "error", "fail", "can't", "cannot", "couldn't", "refus", "timed out", "timeout", "wrong", "panic", "denied",
    "unreachable"};

// Calls f with text in lower case: in a buffer on the stack for a line of the
// ring's size, since the dashboard asks this of its lines on every draw.
template <class F>
bool inLowerCase(std::string_view text, F f) {
  if (text.size() > kMaxLogLine) return f(std::string_view(platform::ToLowerASCII(text)));
  char buf[kMaxLogLine];
  for (std::size_t i = 0; i < text.size(); i++) buf[i] = platform::ToLowerASCII(text[i]);
  return f(std::string_view(buf, text.size()));
}

// Whether text holds word, which is in lower case, in any ASCII letter case.
bool holdsFolded(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  return inLowerCase(text, [&](std::string_view lower) { return lower.find(word) != std::string_view::npos; });
}

}  // namespace

bool problem(std::string_view text) {
  return inLowerCase(text, [](std::string_view lower) {
    return std::any_of(kProblemWords.begin(), kProblemWords.end(),
                       [&](std::string_view w) { return lower.find(w) != std::string_view::npos; });
  });
}

Logs::Logs(std::size_t capacity, Now now)
    : cap_(std::max<std::size_t>(capacity, 1)),
      now_(now ? std::move(now) : Now([] { return platform::SystemClock().Wall(); })) {
  lines_.reserve(cap_);
}

std::size_t Logs::Write(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::lock_guard lock(mu_);
  while (!bytes.empty()) {
    const auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      const std::size_t room = kMaxLogLine - std::min(kMaxLogLine, partial_.size());
      partial_.append(bytes.substr(0, room));
      break;
    }
    std::string line = std::move(partial_);
    partial_.clear();
    line.append(bytes.substr(0, lf));
    if (line.size() > kMaxLogLine) line.resize(kMaxLogLine);
    addLocked(std::move(line));
    bytes.remove_prefix(lf + 1);
  }
  return n;
}

void Logs::addLocked(std::string line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  Line l{next_++, std::move(line), now_(), std::nullopt};
  l.KnownProblem = problem(l.Text);
  if (lines_.size() < cap_) {
    lines_.push_back(std::move(l));
    return;
  }
  lines_[oldest_] = std::move(l);
  oldest_ = (oldest_ + 1) % cap_;
}

Logs::Taken Logs::Since(std::uint64_t after, std::string_view filter, std::size_t maximum) const {
  const std::string want = platform::ToLowerASCII(filter);
  Taken out;
  std::lock_guard lock(mu_);
  out.Last = next_ - 1;
  // Newest first, so only the lines kept are copied; then put in order.
  const std::size_t keep = maximum > 0 ? maximum : lines_.size();
  for (std::size_t i = lines_.size(); i > 0 && out.Lines.size() < keep; i--) {
    const Line& l = lines_[(oldest_ + i - 1) % lines_.size()];
    // Sequence numbers fall from here on.
    if (l.Seq <= after) break;
    if (!holdsFolded(l.Text, want)) continue;
    out.Lines.push_back(l);
  }
  std::reverse(out.Lines.begin(), out.Lines.end());
  return out;
}

std::uint64_t Logs::Newest(std::size_t maximum, const std::function<void(const Line&)>& f) const {
  std::lock_guard lock(mu_);
  const std::size_t n = lines_.size();
  for (std::size_t i = n - std::min(maximum, n); i < n; i++) f(lines_[(oldest_ + i) % n]);
  return next_ - 1;
}

std::uint64_t Logs::Last() const {
  std::lock_guard lock(mu_);
  return next_ - 1;
}

}  // namespace brivanta::ui
