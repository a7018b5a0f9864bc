#pragma once
// Runs a shell command for a test that checks our output with an outside
// tool (Debian's openssl): its exit status and its standard output and error.
#include <cstdio>
#include <string>
#include <utility>

namespace tandrel::cert::testdata {

inline std::pair<int, std::string> Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return {pclose(p), out};
}

}  // namespace tandrel::cert::testdata
