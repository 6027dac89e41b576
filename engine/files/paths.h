// The one way a folder and a file name are joined into a path, for every layer.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// folder + "/" + name; an empty folder means the current one, so the bare name comes back.
std::string path_join(std::string_view folder, std::string_view name);

}  // namespace korvane
