// The built-in resources of a build without Qt resources (the loader image),
// compiled into the program as byte arrays by cmake/embed_resource.cmake.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace isp {

// The bytes of the resource `name`; nothing for a name the build lacks.
std::optional<std::vector<std::uint8_t>> BuiltinResource(std::string_view name);

}  // namespace isp
