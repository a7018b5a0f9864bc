#pragma once
// The discovery step of a maker whose devices announce themselves over
// DNS-SD: a browse of one service type on the interface the program picked
// (browseInterface()), and of each instance found its first IPv4 address.
//
//   auto addrs = driver::browseAddresses(ctx, "_elg");   // _elg._tcp.local
//
// Thread-safety: the functions keep no state.
// Errors: the browse's, only when it found no address.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace tandrel::mdns {
struct Instance;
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

}  // namespace brivanta::driver
