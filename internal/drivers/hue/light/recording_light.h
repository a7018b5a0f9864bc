#pragma once
// RecordingLight is a Light for tests: it records every command with the
// fake clock's time, reports a state the test sets, and fails the next n
// commands of a kind on request. Tests only.
//
// Thread-safety: guarded by mu; any task.
#include <mutex>
#include <string>
#include <vector>

#include "internal/drivers/hue/light/auto_clock.h"
#include "internal/drivers/hue/light/light.h"

namespace brivanta::drivers::hue::light::testing {

struct Command {
  std::string op;  // "on", "set", "off"
  Target target;
  Nanos transition{0};
  Nanos at{0};  // the fake clock's elapsed time
};

class RecordingLight final : public Light {
 public:
  RecordingLight(std::string name, AutoClock& clock) : name_(std::move(name)), clock_(clock) {}

  mutable std::mutex mu;
  // Guarded by mu.
  mutable std::vector<Command> commands;
  LightState state{true, 50};
  mutable int failOn = 0, failSet = 0, failOff = 0, failState = 0;
  mutable int stateReads = 0;

  [[nodiscard]] std::string Name() const override { return name_; }
  platform::Result<void> Off(const platform::Context&, Nanos tr) const override {
    return record("off", {}, tr, failOff);
  }
  platform::Result<void> On(const platform::Context&, const Target& t, Nanos tr) const override {
    return record("on", t, tr, failOn);
  }
  platform::Result<void> Set(const platform::Context&, const Target& t, Nanos tr) const override {
    return record("set", t, tr, failSet);
  }
  platform::Result<LightState> State(const platform::Context&) const override {
    std::lock_guard lk(mu);
    ++stateReads;
    if (failState > 0) {
      --failState;
      return std::unexpected(platform::Error("bridge busy"));
    }
    return state;
  }
  [[nodiscard]] std::vector<Command> Commands() const {
    std::lock_guard lk(mu);
    return commands;
  }

 private:
  platform::Result<void> record(const char* op, const Target& t, Nanos tr, int& fail) const {
    std::lock_guard lk(mu);
    commands.push_back({op, t, tr, clock_.Elapsed()});
    if (fail > 0) {
      --fail;
      return std::unexpected(platform::Error(std::string(op) + " refused"));
    }
    return {};
  }
  const std::string name_;
  AutoClock& clock_;
};

}  // namespace brivanta::drivers::hue::light::testing
