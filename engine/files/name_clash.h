// Which result names would be one file in the output folder, asked of the folder itself: a folder
// may fold letter case (FAT and exFAT sticks, SMB shares, macOS disks), Unicode case too, or
// treat two spellings of an accented letter as one (macOS), and its rules are its own. So may it
// refuse a name outright: exFAT, FAT and SMB hold no ":" or "*".
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace korvane {

inline constexpr std::size_t kNoClash = std::numeric_limits<std::size_t>::max();

// The folder's answer to one claim on names.
struct Name_Claim {
    std::size_t clash = kNoClash;  // the earlier claim whose file one of its names would be
    std::string unholdable;        // the first of its names the folder cannot hold at all, or ""
    bool operator==(const Name_Claim&) const = default;
};

// For each claim on names, in order: whether one of its names would be the file of an earlier
// claim's name, or is one the folder cannot hold. Such a claim takes none of its names, nor does
// an empty one. Every name is created, in list order, in a private folder made inside folder for
// the purpose (and removed at once): a name that is there already clashes, one the folder refuses
// by itself (a character it does not allow, its length) cannot be held. Where the private folder
// cannot be made, or a name fails for another reason (an I/O error), names are compared byte for
// byte instead.
//
// Throws std::system_error naming folder when nothing can be made in it (a read-only file system,
// no permission, no space): no result could be written there either. The cost grows with the
// number of names, also where a folder reads all of itself to look one name up (FAT and exFAT
// through FUSE). A stop signal ends the asking at once: what it made is removed, and the signal
// then takes its course. What a run killed outright left in folder is cleared by the next that
// asks or writes.
std::vector<Name_Claim> find_name_clashes(const std::string& folder,
                                          const std::vector<std::vector<std::string>>& claims);

}  // namespace korvane
