// A result file is complete or absent: it is written under a temporary name beside its final name
// and renamed over it only once complete and closed. A reader of the output folder, or a user after
// a failed or killed run, never finds a truncated file under a result name.
#pragma once

#include <string>
#include <system_error>

#include "engine/files/internal/temporaries.h"

namespace korvane {

// Why nothing can be written under path ("" when something can): a name that holds a folder ("it
// is a folder") or another file than a regular one or a symbolic link ("it is not a regular
// file"). A name with nothing behind it, also one under a missing folder or too long for its
// folder, is fine here: the write itself says what is wrong with it.
std::string result_name_refusal(const std::string& path);

// Removes an earlier file under a result name before it is written anew, so that a write that
// fails leaves no earlier run's file looking like this run's. A symbolic link is removed, not
// followed; a file another run removed first counts as removed. Returns "" when done or when there
// is nothing to remove, else why not (result_name_refusal's texts for a name that holds no result).
std::string remove_earlier_result(const std::string& path);

// One result file being written. The temporary is ".korvane.<host>.<process id>.<n>.tmp" in the
// final file's folder: hidden, never matching a result name's extension, in one file system with
// the final name for the rename, and never shared by two writers, also over a shared file system.
//
// The writer holds a lock on its temporary while it lives. Constructed alone, it first removes the
// temporaries in its folder that no writer holds (a process killed outright cannot remove its
// own); those of a live writer, this run's or another's, are left alone. Destroyed before its
// name is given (an error unwinding, a writer giving up), it removes the temporary and the SQLite
// journal beside it. While it lives, a stop signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE)
// removes them too before the signal takes its course: under mpiexec another process's error ends
// this one that way, a terminal's Ctrl-C or Ctrl-\ or a lost ssh session ends a run, and so does a
// closed output pipe. Signals that the process ignores stay ignored.
class ResultFile {
public:
    explicit ResultFile(std::string final_path);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    const std::string& temporary_path() const { return temporary_.path(); }
    const std::string& final_path() const { return final_; }

    // Renames the closed temporary over the final name; on failure the temporary is removed and
    // the error returned. A file of a set leaves this to the set's commit.
    std::error_code commit();

private:
    friend class Result_Set;
    struct In_Set {};
    ResultFile(std::string final_path, In_Set);  // the set has cleared the folder already

    std::string final_;
    files::Listed_Temporary temporary_;
    bool done_ = false;
};

// Writes text as the whole of the file at path through a ResultFile: the earlier file stays as it
// was unless the new one is complete. Returns "" when written, else "could not write <path>", with
// the reason where one is known.
std::string write_whole_file(const std::string& path, const std::string& text);

}  // namespace korvane
