#pragma once
// NoEcho turns off the echo of a terminal while a secret is typed, and puts
// it back when it goes out of scope, or when the process is interrupted or
// terminated meanwhile (the signal then takes its usual course). On anything
// that is not a terminal it does nothing.
//
//   { NoEcho quiet(fileno(in)); line = ReadLine(in); }
//
// Thread-safety: one NoEcho at a time per process (a prompt is a
// conversation with the one person at the terminal).
// Lifetime: the descriptor must stay open while the NoEcho lives.
namespace platform {

class NoEcho {
 public:
  explicit NoEcho(int fd);
  ~NoEcho();
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

  // Whether echo was turned off (fd is a terminal).
  [[nodiscard]] bool Active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace platform
