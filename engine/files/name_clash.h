// Which result names would be one file in the output folder, asked of the folder itself: a folder
// may fold letter case (FAT and exFAT sticks, SMB shares, macOS disks), Unicode case too, or
// treat two spellings of an accented letter as one (macOS), and its rules are its own.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace korvane {

inline constexpr std::size_t kNoClash = std::numeric_limits<std::size_t>::max();

// For each claim on names, in order: kNoClash when its names are free, else the index of the
// earlier claim whose file one of its names would be. A claim that clashes takes none of its
// names, nor does an empty one. Every name is created, in list order, in a private folder made
// inside folder for the purpose (and removed at once); a name that is there already clashes.
// Where that folder cannot be made (folder cannot be written), or a name cannot be created, names
// are compared byte for byte instead. Nothing is left in folder: the stop signals are held back
// meanwhile, and what a run killed outright left there is cleared by the next that asks.
std::vector<std::size_t> find_name_clashes(const std::string& folder,
                                           const std::vector<std::vector<std::string>>& claims);

}  // namespace korvane
