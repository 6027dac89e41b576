// Which listed samples can have their result files in the output folder, worked out for the whole
// list before any sample runs, so that no sample's files replace another's and no run stops at a
// sample's first rename for a name its folder cannot hold.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

namespace files {
class Held_Stop_Signals;
}

// Why each listed file's results cannot be written into output_dir ("" for those that can). A
// sample refused for its file name (unsafe_file_name_reason) takes none; nor does one whose result
// file names would be longer than the folder allows (result_name_limit), or one of whose names the
// folder cannot hold ("a:b.CDF" on exFAT). One whose result file names would be the file of a name
// that an earlier listed sample's results or the run's aligned results take would replace those,
// as "ga.CDF"'s grouped list is also "ga_grouped.CDF"'s peak list. Which names are one file is
// asked of the folder (find_name_clashes): where it folds case, "GA.CDF" and "ga.CDF" would write
// the same files, "Äb.CDF" and "äb.CDF" too where it folds Unicode case. The first in list order
// keeps its names. The folder is to exist already: one that does not is asked nothing, and only
// identical names clash. Throws std::system_error naming output_dir when nothing can be written
// there (a read-only file system, no permission, no space).
std::vector<std::string> find_result_name_conflicts(const std::vector<std::string>& files,
                                                    const std::string& output_dir);

// Held by the other processes of a job while process 0 asks the output folder for all of them: a
// stop that arrives meanwhile ends such a process only once the wait is over, or when the launcher
// kills it. Under mpiexec the first process of a job to end makes the launcher kill the others at
// once, which would cut short process 0's removal of what it made in the folder.
class Waiting_For_Name_Answers {
public:
    Waiting_For_Name_Answers();
    ~Waiting_For_Name_Answers();
    Waiting_For_Name_Answers(const Waiting_For_Name_Answers&) = delete;
    Waiting_For_Name_Answers& operator=(const Waiting_For_Name_Answers&) = delete;

private:
    std::unique_ptr<files::Held_Stop_Signals> held_;
};

// The file system's limit on a name in folder; 255 where it names none.
std::size_t result_name_limit(const std::string& folder);

// Why a listed name is no file of the data folder ("" when it is one): a name holding "/" (or a
// NUL byte) or equal to "." or ".." would lead the reader, and the result files named after it,
// out of their folders. Such a name is never joined to a path.
std::string unsafe_file_name_reason(const std::string& name);

}  // namespace korvane
