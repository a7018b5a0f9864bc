#pragma once
// The discovery step of a maker whose devices announce themselves over
// DNS-SD: a browse of one service type on the interface the program picked
// (browseInterface()), and of each instance found its first IPv4 address.
//
//   auto addrs = driver::browseAddresses(ctx, "_elg");   // _elg._tcp.local
//
// Or, for a maker found over SSDP: one search for every device type on the
// same interface, and of each answer the maker keeps its sender's IPv4
// address.
//
//   auto addrs = driver::ssdpAddresses(ctx, 3s, [](const discover::Answer& a) { return ...; });
//
// Thread-safety: the functions keep no state.
// Errors: the browse's (or the search's), only when it found no address.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace tandrel::mdns {
struct Instance;
}

namespace brivanta::discover {
struct Answer;
}

namespace brivanta::driver {

// How long a maker's add browses for its devices.
inline constexpr std::chrono::seconds kBrowseWait{4};

// Of each instance its first IPv4 address; instances without one are
// skipped and each address comes once, in the order found.
[[nodiscard]] std::vector<std::string> firstIPv4s(const std::vector<tandrel::mdns::Instance>& found);

// The addresses of the instances of service (its first label, such as
// "_elg") under "_tcp.local" that answer within kBrowseWait.
[[nodiscard]] platform::Result<std::vector<std::string>> browseAddresses(const platform::Context& ctx,
                                                                         std::string_view service);
// The same for several services at once (each its first label), browsed
// together; the addresses in the order the instances answered.
[[nodiscard]] platform::Result<std::vector<std::string>> browseAddresses(const platform::Context& ctx,
                                                                         const std::vector<std::string>& services);

// Which SSDP answers a maker reads; empty keeps every answer.
using ssdpKeep = std::function<bool(const discover::Answer&)>;

// Of each answer keep accepts, its sender as IPv4 text (an IPv4 address in
// IPv6 form counts; other IPv6 senders are skipped), each address once, in
// the order of the answers.
[[nodiscard]] std::vector<std::string> ssdpIPv4s(const std::vector<discover::Answer>& answers, const ssdpKeep& keep);

// The addresses of the devices whose answers to one "ssdp:all" search within
// wait keep accepts.
[[nodiscard]] platform::Result<std::vector<std::string>> ssdpAddresses(const platform::Context& ctx,
                                                                       std::chrono::steady_clock::duration wait,
                                                                       const ssdpKeep& keep);

}  // namespace brivanta::driver
