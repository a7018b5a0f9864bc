// brivanta-fake-ring-cloud: the fake Ring cloud as a program of its own, for
// the end-to-end tests of the ring command and the add card. It serves one
// account on loopback HTTPS and writes the environment that points the
// program at it.
//
//   brivanta-fake-ring-cloud ENV_FILE EMAIL PASSWORD CODE DEVICES_FILE
//
// ENV_FILE gets "export NAME=VALUE" lines for BRIVANTA_RING_SIGNIN_URL,
// BRIVANTA_RING_API_URL, BRIVANTA_RING_LOCATION_URL,
// BRIVANTA_RING_SNAPSHOT_URL, BRIVANTA_RING_DOMAIN and BRIVANTA_RING_ROOTS
// (the certificates, written beside it as ENV_FILE.pem). CODE "-" signs in
// without a code. Then "ready" is printed, and each line read answers:
// "issue" with a new refresh token, "latest" with the last one issued.
// Ends when standard input ends. Tests only.
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "internal/drivers/ring/testing/fake_cloud.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  namespace rt = brivanta::drivers::ring::testing;
  if (argc != 6) {
    std::fprintf(stderr, "usage: brivanta-fake-ring-cloud ENV_FILE EMAIL PASSWORD CODE DEVICES_FILE\n");
    return 2;
  }
  const std::string env = argv[1];
  auto devices = platform::ReadFile(argv[5]);
  if (!devices) {
    std::fprintf(stderr, "%s\n", devices.error().Text().c_str());
    return 1;
  }
  auto cloud = rt::FakeCloud::Start();
  const std::string code = argv[4];
  cloud->SetAccount({.Email = argv[2], .Password = argv[3], .Code = code == "-" ? "" : code});
  cloud->SetDevices(*devices);
  const auto e = cloud->Cloud();
  const std::string text = fmt::format(
      "export BRIVANTA_RING_SIGNIN_URL={}\nexport BRIVANTA_RING_API_URL={}\nexport BRIVANTA_RING_LOCATION_URL={}\n"
      "export BRIVANTA_RING_SNAPSHOT_URL={}\nexport BRIVANTA_RING_DOMAIN={}\nexport BRIVANTA_RING_ROOTS={}.pem\n",
      e.SignIn, e.API, e.LocationAPI, e.Snapshot, e.Domain, env);
  if (auto w = platform::WriteFileAtomic(env + ".pem", e.RootsPEM); !w) return 1;
  if (auto w = platform::WriteFileAtomic(env, text); !w) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "issue") std::printf("%s\n", cloud->IssueRefresh().c_str());
    if (line == "latest") std::printf("%s\n", cloud->LatestRefresh().c_str());
    std::fflush(stdout);
  }
  return 0;
}
