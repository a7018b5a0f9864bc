// The main of every test program.
#include <gmock/gmock.h>

// Debian's libsrtp2 does its AES through NSS, which keeps a small record
// per thread that calls it and never frees it when a plain thread ends: not
// ours to free, so the leak checker of the test programs leaves it alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libnss3.so\n"; }

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
