#pragma once
// What the programs of the makers' fake devices share: they run until
// SIGTERM or SIGINT, once they have said where they listen.
//
//   driver::testing::stopSignals stop;   // before any task starts
//   ... open the fake's sockets ...
//   stop.listenUntilStopped(addr.String());
//
// Thread-safety: made and used on the program's main task.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>

namespace brivanta::driver::testing {

class stopSignals {
 public:
  // Blocks the two signals before any task starts, so every task inherits
  // the mask and the signals wait for listenUntilStopped.
  stopSignals() {
    sigemptyset(&stop_);
    sigaddset(&stop_, SIGTERM);
    sigaddset(&stop_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_, nullptr);
  }
  // Prints "listening on <addr>" and waits for one of the signals.
  void listenUntilStopped(const std::string& addr) {
    std::printf("listening on %s\n", addr.c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stop_, &sig);
  }

 private:
  sigset_t stop_;
};

}  // namespace brivanta::driver::testing
