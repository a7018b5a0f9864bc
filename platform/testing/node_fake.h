#pragma once
// Node.js fakes as child processes that speak one JSON object a line (the
// Ring location hub and signalling service, the SimpliSafe event socket): a
// certificate for their TLS, the process itself, its lines waited for.
//
// Thread-safety: one test task drives a fake; its reader is its own task.
// Lifetime: the process ends when the fake goes (its standard input closes).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/task_group.h"
#include "platform/testing/node_peer.h"
#include "platform/x509.h"

namespace platform::testing {

using nlohmann::json;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

// A key and a self-signed certificate for host, written into dir.
struct certFiles {
  std::string cert, key;
};
inline certFiles makeCert(const std::string& dir, const std::string& name, const std::string& host) {
  platform::SelfSignedParams p;
  p.common_name = host;
  p.dns_names = {host};
  p.not_before = std::chrono::system_clock::now() - 1h;
  p.not_after = std::chrono::system_clock::now() + 24h;
  p.serial.resize(16);
  EXPECT_TRUE(platform::SecureRandom(p.serial));
  p.serial[0] &= 0x7f;
  auto pair = platform::MakeSelfSigned(p);
  EXPECT_TRUE(pair) << pair.error().Text();
  certFiles f{dir + "/" + name + ".pem", dir + "/" + name + "-key.pem"};
  EXPECT_TRUE(platform::WriteFileAtomic(f.cert, pair->cert));
  EXPECT_TRUE(platform::WriteFileAtomic(f.key, pair->key));
  return f;
}

// A fake as a child process: node SCRIPT --cert CERT --key KEY [EXTRA...].
class NodeFake {
 public:
  static std::unique_ptr<NodeFake> Start(const std::string& script, const certFiles& c,
                                         const std::vector<std::string>& extra = {}) {
    auto h = std::unique_ptr<NodeFake>(new NodeFake);
    std::vector<std::string> args = {script, "--cert", c.cert, "--key", c.key};
    args.insert(args.end(), extra.begin(), extra.end());
    const NodeChild child = SpawnNode(args);
    if (child.pid == 0) return nullptr;
    h->pid_ = child.pid;
    h->in_ = child.in;
    h->out_ = ::fdopen(child.out, "r");
    (void)h->tasks_.Go("node fake reader", [p = h.get()] { p->read(); });
    auto l = h->Wait([](const json& j) { return j.contains("listening"); }, "listening");
    if (!l) return nullptr;
    h->port_ = (*l)["listening"];
    return h;
  }
  ~NodeFake() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    tasks_.Wait();
    if (out_) std::fclose(out_);
  }

  int Port() const { return port_; }

  // Sends a command and waits for the fake to have carried it out.
  void Do(const ordered_json& cmd) {
    const std::string line = cmd.dump() + "\n";
    ASSERT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const int n = ++commands_;
    ASSERT_TRUE(Wait([n](const json& j) { return j.value("ok", 0) == n; }, "ok"));
  }

  // The first line, from the n-th on, that pred takes, within a bound only a
  // broken run reaches.
  std::optional<json> Wait(const std::function<bool(const json&)>& pred, const std::string& what,
                           std::size_t from = 0) {
    std::unique_lock lk(mu_);
    std::optional<json> found;
    const bool ok = cv_.wait_for(lk, 60s, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (pred(lines_[i])) {
          found = lines_[i];
          return true;
        }
      }
      return ended_;
    });
    if (!ok || !found) ADD_FAILURE() << "the fake never saw " << what << "; it said:\n" << dump();
    return found;
  }
  std::optional<json> Event(const std::string& name, std::size_t from = 0) {
    return Wait([&](const json& j) { return j.value("event", "") == name; }, name, from);
  }
  // The client's frames so far.
  std::vector<json> Frames() {
    std::lock_guard lk(mu_);
    std::vector<json> out;
    for (const json& j : lines_) {
      if (j.value("event", "") == "message") out.push_back(j["data"]);
    }
    return out;
  }
  std::size_t Seen() {
    std::lock_guard lk(mu_);
    return lines_.size();
  }
  // Waits until the fake has seen n events of that name; false when it ended
  // first.
  bool WaitCount(const std::string& name, std::size_t n) {
    std::unique_lock lk(mu_);
    const bool ok = cv_.wait_for(lk, 60s, [&] { return countLocked(name) >= n || ended_; });
    return ok && countLocked(name) >= n;
  }
  std::size_t Count(const std::string& name) {
    std::lock_guard lk(mu_);
    return countLocked(name);
  }

 private:
  NodeFake() = default;
  std::size_t countLocked(const std::string& name) const {
    return std::count_if(lines_.begin(), lines_.end(), [&](const json& j) { return j.value("event", "") == name; });
  }
  void read() {
    char* buf = nullptr;
    std::size_t cap = 0;
    while (::getline(&buf, &cap, out_) > 0) {
      auto j = json::parse(buf, nullptr, false);
      std::lock_guard lk(mu_);
      lines_.push_back(j.is_discarded() ? json{{"text", buf}} : j);
      cv_.notify_all();
    }
    std::free(buf);
    std::lock_guard lk(mu_);
    ended_ = true;
    cv_.notify_all();
  }
  std::string dump() const {
    std::string s;
    for (const json& j : lines_) s += j.dump() + "\n";
    return s;
  }

  pid_t pid_ = 0;
  int in_ = -1;
  std::FILE* out_ = nullptr;
  int port_ = 0;
  int commands_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<json> lines_;
  bool ended_ = false;
  platform::TaskGroup tasks_;
};

}  // namespace platform::testing
