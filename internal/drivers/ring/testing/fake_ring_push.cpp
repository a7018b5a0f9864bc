// brivanta-fake-ring-push: the local push service as a program of its own,
// for end-to-end scripts that run brivanta-server with Ring push. It serves
// Ring's own Firebase project, which the program knows without being told,
// writes the trusted roots to DIR/push-roots.pem and the environment that
// points the program's push hosts at it to DIR/push-env (one NAME=value a line, for
// `set -a; . DIR/push-env`), prints "ready", then takes commands on
// standard input, one a line, answering each with one line:
//   wait          "connected" once an installation logged in (10 s at most), else "timeout"
//   send JSON     encrypts JSON to the latest registration and delivers it: "sent" or "not sent"
// It ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/push/testing/fake_push.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: brivanta-fake-ring-push DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  auto fake = platform::push::testing::FakePush::Start({.APIKey = "Xq7Lm2Vt9Rb4Nc8Pw1Hs6Jd3Kf5Gz0Ty-Ue_Woa",
                                                       .ProjectID = "ring-17770",
                                                       .AppID = "6:651757662084:wvmnrgq:b34gy5yed9y75e82"});
  if (!fake) {
    std::fprintf(stderr, "brivanta-fake-ring-push: cannot start\n");
    return 1;
  }
  const auto c = fake->Config();
  const std::string env = fmt::format(
      "BRIVANTA_RING_PUSH_CHECKIN_URL={}\nBRIVANTA_RING_PUSH_INSTALLATIONS_URL={}\n"
      "BRIVANTA_RING_PUSH_REGISTRATIONS_URL={}\nBRIVANTA_RING_PUSH_SEND_URL={}\nBRIVANTA_RING_PUSH_MCS={}:{}\n"
      "BRIVANTA_RING_PUSH_ROOTS={}/push-roots.pem\n",
      c.CheckinURL, c.InstallationsURL, c.RegistrationsURL, c.SendURL, c.MCSHost,
      c.MCSPort, dir);
  for (auto [name, text] : {std::pair{"/push-roots.pem", fake->RootsPEM()}, {"/push-env", env}}) {
    if (auto w = platform::WriteFileAtomic(dir + name, text); !w) {
      std::fprintf(stderr, "brivanta-fake-ring-push: %s\n", w.error().Text().c_str());
      return 1;
    }
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int sent = 0;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "wait") {
      std::printf("%s\n", fake->WaitLogins(1) ? "connected" : "timeout");
    } else if (line.starts_with("send ")) {
      const auto regs = fake->Registrations();
      const bool ok = !regs.empty() && fake->Send(regs.back().token, line.substr(5), fmt::format("0:{}", ++sent));
      std::printf("%s\n", ok ? "sent" : "not sent");
    } else {
      std::printf("unknown command\n");
    }
    std::fflush(stdout);
  }
  return 0;
}
