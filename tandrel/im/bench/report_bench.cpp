// The baseline for later work: encoding and decoding a typical report of 30
// attributes (a subscription's priming report of a few light endpoints:
// booleans, levels, colour numbers, names and lists).
//
//   cmake --build build/release --target tandrel_im_bench && build/release/tandrel/im/tandrel_im_bench
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "tandrel/im/messages.h"
#include "tandrel/tlv/writer.h"

namespace {

using namespace tandrel;

im::Value value(int i) {
  tlv::Writer w;
  switch (i % 5) {
    case 0:
      w.Bool(tlv::Tag{}, i % 2 == 0);
      break;
    case 1:
      w.Uint(tlv::Tag{}, 100 + i);
      break;
    case 2:
      w.Uint(tlv::Tag{}, 40000 + i);
      break;
    case 3:
      w.String(tlv::Tag{}, "Living room lamp");
      break;
    default:
      w.StartArray(tlv::Tag{});
      for (std::uint64_t id : {0x0000, 0x4000, 0x4001, 0xFFF8, 0xFFF9, 0xFFFB, 0xFFFC, 0xFFFD}) w.Uint(tlv::Tag{}, id);
      w.End();
  }
  return *std::move(w).Finish();
}

im::ReportData typicalReport() {
  im::ReportData r{.SubscriptionID = 0x12345678, .AttributeReports = std::vector<im::AttributeReport>{}};
  for (int i = 0; i < 30; ++i) {
    r.AttributeReports->push_back(im::AttributeReport{
        .Data = im::AttributeData{.DataVersion = 0x9abc0000u + i,
                                  .Path = {.Endpoint = static_cast<std::uint16_t>(1 + i / 10),
                                           .Cluster = i % 3 == 0 ? 0x0006u : 0x0008u,
                                           .Attribute = static_cast<std::uint32_t>(i)},
                                  .Data = value(i)}});
  }
  return r;
}

void BM_EncodeReport30(benchmark::State& state) {
  const im::ReportData r = typicalReport();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto out = r.Marshal();
    if (!out) std::abort();
    bytes = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeReport30);

// What a controller does with the report: the tree, then every block.
void BM_DecodeReport30(benchmark::State& state) {
  const tlv::Bytes payload = *typicalReport().Marshal();
  for (auto _ : state) {
    auto root = tlv::DecodeStruct(payload);
    if (!root) std::abort();
    const tlv::Node* list = root->Field(1);
    std::size_t n = 0;
    for (const tlv::Node& k : list->Kids) {
      im::AttributeReport rep;
      if (!rep.Decode(k)) std::abort();
      n += rep.Data->Data.size();
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_DecodeReport30);

}  // namespace

BENCHMARK_MAIN();
