#pragma once
// nlohmann's two document types, instantiated once (json_instances.cpp)
// instead of in every unit that uses them. The unity build's precompiled
// headers include this in place of <nlohmann/json.hpp>; the build that
// compiles each file alone keeps the library's own header.
#include <nlohmann/json.hpp>

extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
