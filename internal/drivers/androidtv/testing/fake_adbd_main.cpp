// The fake TV debugging daemon as a program of its own, for the end-to-end
// scripts: the projector of FakeTV::Projector on the address it is given,
// allowing whatever key a client offers (as a user choosing Allow), each
// command it runs printed on a line of its own.
//
//   brivanta-fake-adbd 192.168.77.2:5555
#include <cstdio>

#include "internal/driver/testing/fake_main.h"
#include "internal/drivers/androidtv/testing/fake_adbd.h"

int main(int argc, char** argv) {
  using namespace brivanta::drivers::androidtv::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivanta-fake-adbd HOST:PORT\n");
    return 2;
  }
  brivanta::driver::testing::stopSignals stop;
  FakeADBD::Options o;
  o.Listen = argv[1];
  o.OnCommand = [](const std::string& cmd) {
    std::printf("ran %s\n", cmd.c_str());
    std::fflush(stdout);
  };
  FakeADBD tv(FakeTV::Projector(), o);
  stop.listenUntilStopped(argv[1]);
  return 0;
}
