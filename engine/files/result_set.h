// The result files of one sample (or of one run's alignment) take their names together, and go
// together: whatever runs share the output folder and whenever a run is stopped, each sample's
// files are all of one run's, or absent, never a mixture.
#pragma once

#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "engine/files/result_file.h"

namespace korvane {

// The files are added one by one, written by the caller under their temporary names, and given
// their names by commit in the order added. Two things keep a set whole: the stop signals are held
// back while the names are given, so a stop arriving then takes effect after the last; and the
// output folder's lock is held meanwhile, so the renames (and removals) of another run's set of
// the same names never fall between them. A set destroyed before its commit removes its
// temporaries: a sample stopped or failing part way keeps all of its earlier run's files.
class Result_Set {
public:
    // The set's files lie in folder. Temporaries that killed writers left there are removed now.
    explicit Result_Set(std::string folder);
    ~Result_Set();
    Result_Set(const Result_Set&) = delete;
    Result_Set& operator=(const Result_Set&) = delete;

    const std::string& folder() const { return folder_; }

    // A new file of the set, to be named file_name in the set's folder; the caller writes its
    // temporary_path() and closes it, and leaves the name to commit. The earlier file of that name
    // stays until then.
    ResultFile& add(const std::string& file_name);

    // Gives every file its name. A rename that fails ends the commit: that file and those after
    // it are removed and the error returned (std::errc::interrupted when a stop signal came while
    // another run held the folder's lock: the set gives up, and the stop takes its course). A
    // folder's lock that cannot be taken throws std::system_error naming it; no file is named then
    // and the temporaries are removed.
    std::error_code commit();

private:
    std::string folder_;
    std::vector<std::unique_ptr<ResultFile>> files_;
};

// What remove_result_set did: the paths it removed, in the given order, and the first it could not
// remove with why (failed empty when none).
struct Set_Removal {
    std::vector<std::string> removed;
    std::string failed;
    std::error_code error;
};

// Removes those of folder's files named in names that exist, as one step, under the folder's lock
// with the stop signals held back, like a set's renames: a stop or another run's set never leaves a
// part of them. A name holding a folder is no result and is left alone; a file another run removed
// first counts as gone. A removal that fails does not stop the others. A folder's lock that cannot
// be taken throws std::system_error naming it, before anything is removed.
Set_Removal remove_result_set(const std::string& folder, const std::vector<std::string>& names);

}  // namespace korvane
