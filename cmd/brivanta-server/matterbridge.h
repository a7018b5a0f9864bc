#pragma once
// startMatterBridge shows the HomeKit accessories of the drivers that
// matter.json lists as bridged devices of the program's Matter node, under
// its aggregator endpoint, and keeps both sides in step until the drivers'
// context ends.
//
// Thread-safety: called once, from the serving task, after the HomeKit bridge
// started.
// Lifetime: the node must outlive the tasks started on tasks; the bridge
// itself lives until its synchronising task ends with ctx (the node's
// clusters reach it only while it lives).
// Errors: a bad matter.json or matter-ids.json, no endpoint numbers left, an
// endpoint the node refuses, or no task for the bridge; the endpoints added
// before that stay. No
// matter.json is no error: the Matter bridge is off.
#include <filesystem>
#include <vector>

#include "internal/matterbridge/source.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace tandrel::node {
class Node;
}

namespace brivanta {

// dir is the bridge folder ("bridge" under the state directory); sources are
// every accessory the HomeKit bridges published; ctx is the drivers' context.
[[nodiscard]] platform::Result<void> startMatterBridge(const std::filesystem::path& dir,
                                                       std::vector<matterbridge::Source> sources,
                                                       const platform::Context& ctx, tandrel::node::Node& node,
                                                       platform::TaskGroup& tasks, const platform::LogFunc& logf);

}  // namespace brivanta
