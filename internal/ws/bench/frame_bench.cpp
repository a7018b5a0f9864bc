// The cost of framing: one masked frame built (as every write does) and one
// frame read from memory (as Read does after the socket), by payload size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "internal/ws/frame.h"
#include "platform/stream.h"

namespace {

using namespace brivanta::ws;

class Memory final : public Source {
 public:
  explicit Memory(const std::vector<std::uint8_t>& b) : b_(b) {}
  platform::Result<void> ReadFull(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (b_.size() - pos_ < buf.size()) return platform::Fail(platform::ErrUnexpectedEOF);
    std::memcpy(buf.data(), b_.data() + pos_, buf.size());
    pos_ += buf.size();
    return {};
  }
  void Rewind() { pos_ = 0; }

 private:
  const std::vector<std::uint8_t>& b_;
  std::size_t pos_ = 0;
};

void BM_AppendFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x61);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    AppendFrame(out, kText, payload, {1, 2, 3, 4});
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendFrame)->Arg(16)->Arg(125)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_ReadFrame(benchmark::State& state) {
  const std::vector<std::uint8_t> payload(static_cast<std::size_t>(state.range(0)), 0x61);
  std::vector<std::uint8_t> wire;
  AppendFrame(wire, kBinary, payload, {1, 2, 3, 4});
  Memory src(wire);
  for (auto _ : state) {
    src.Rewind();
    auto f = ReadFrame(platform::Context::Background(), src, std::uint64_t{4} << 20);
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadFrame)->Arg(16)->Arg(125)->Arg(4096)->Arg(65536)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
