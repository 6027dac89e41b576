/*
 * Joins a folder and a file name with one "/", or gives the bare name for an empty folder.
 */
#include "engine/files/paths.h"

namespace korvane {

std::string path_join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string path(folder);
    path += '/';
    path += name;
    return path;
}

}  // namespace korvane
