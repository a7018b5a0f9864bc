/*
 * Emits the member code that the header's extern template declarations refer to.
 */
#include "platform/json_instances.h"

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
