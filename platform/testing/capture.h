#pragma once
// captureOutput runs a function that writes to a stdio stream and gives what
// it wrote, for tests of commands that print.
//
// Thread-safety: the stream belongs to the one call.
// Lifetime: the stream is closed when f returns; f must not keep it.
#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::testing {

template <typename F>
std::string captureOutput(F&& f) {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = ::open_memstream(&buf, &len);
  f(out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}

}  // namespace platform::testing
