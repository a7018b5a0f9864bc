#pragma once
// Runs a shell command for a test that checks our output with an outside
// tool (Debian's openssl): its exit status and its standard output and error.
#include <string>
#include <utility>

#include "platform/testing/shell.h"

namespace tandrel::cert::testdata {

inline std::pair<int, std::string> Shell(const std::string& cmd) {
  auto r = platform::testing::Run(cmd + " 2>&1");
  return {r.status, std::move(r.out)};
}

}  // namespace tandrel::cert::testdata
