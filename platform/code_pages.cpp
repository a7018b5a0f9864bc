#include "platform/code_pages.h"

#include <sys/mman.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string perms;  // "r-xp"
  std::string path;   // empty for anonymous memory; "[stack]" and such
  std::size_t anonymous_kb = 0;
};

std::uintptr_t Hex(std::string_view s) {
  std::uintptr_t v = 0;
  (void)std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

// The mappings of /proc/self/smaps with what each holds of this process's
// own ("Anonymous"), read a line at a time: the whole text is a few hundred
// kilobytes.
std::vector<Mapping> Mappings(std::istream& in) {
  std::vector<Mapping> maps;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Anonymous:")) {
      if (!maps.empty()) {
        std::string_view v = std::string_view(line).substr(10);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        (void)std::from_chars(v.data(), v.data() + v.size(), maps.back().anonymous_kb);
      }
      continue;
    }
    // A mapping's line: "start-end perms offset dev inode [path]"; the
    // field lines that follow it begin with a name and a colon.
    const std::size_t dash = line.find('-');
    const std::size_t sp = line.find(' ');
    if (dash == std::string::npos || sp == std::string::npos || dash > sp || line.find(':') < dash) continue;
    Mapping m;
    m.start = Hex(std::string_view(line).substr(0, dash));
    m.end = Hex(std::string_view(line).substr(dash + 1, sp - dash - 1));
    std::istringstream fields(line.substr(sp + 1));
    std::string offset, dev, inode;
    fields >> m.perms >> offset >> dev >> inode;
    std::getline(fields >> std::ws, m.path);
    maps.push_back(std::move(m));
  }
  return maps;
}

}  // namespace

Result<std::size_t> ReleaseCodePages() {
  std::ifstream f("/proc/self/smaps");
  if (!f) return Fail(Errorf("read /proc/self/smaps: {}", std::strerror(errno)));
  const std::vector<Mapping> maps = Mappings(f);
  // The files code runs from; another mapped file might be cut short under
  // the process, and a page of it touched again would then be lost.
  std::set<std::string> code;
  for (const Mapping& m : maps) {
    if (m.perms.size() == 4 && m.perms[2] == 'x' && m.path.starts_with("/")) code.insert(m.path);
  }
  std::size_t released = 0;
  for (const Mapping& m : maps) {
    if (m.perms.size() != 4 || m.perms[1] != '-' || m.perms[3] != 'p' || m.anonymous_kb != 0) continue;
    if (!code.contains(m.path)) continue;
    if (::madvise(reinterpret_cast<void*>(m.start), m.end - m.start, MADV_DONTNEED) == 0) released += m.end - m.start;
  }
  return released;
}

bool CodePagesAfterWork::Look(std::uint64_t done) {
  const bool moved = done != last_;
  last_ = done;
  if (moved) {
    moved_ = true;
    return false;
  }
  return std::exchange(moved_, false);
}

}  // namespace platform
