#include "engine/files/result_set.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/files/internal/hooks.h"
#include "engine/files/internal/temporaries.h"
#include "engine/files/paths.h"

namespace korvane {

Result_Set::Result_Set(std::string folder) : folder_(std::move(folder)) {
    files::remove_stale_temporaries(folder_);
}

Result_Set::~Result_Set() = default;  // each file not yet named removes its temporary

ResultFile& Result_Set::add(const std::string& file_name) {
    files_.push_back(std::unique_ptr<ResultFile>(new ResultFile(path_join(folder_, file_name), ResultFile::In_Set{})));
    return *files_.back();
}

std::error_code Result_Set::commit() {
    std::vector<std::unique_ptr<ResultFile>> files = std::move(files_);
    files_.clear();
    // Held first: a stop while another run holds the lock then ends the wait instead of the
    // process, which would leave this run's lock file behind.
    const files::Held_Stop_Signals held;
    if (!held) return std::make_error_code(std::errc::interrupted);
    const files::Folder_Lock lock(folder_);
    if (lock.stopped()) return std::make_error_code(std::errc::interrupted);
    // After a failed rename the files not yet named go with files, their temporaries removed.
    std::size_t renamed = 0;
    for (const std::unique_ptr<ResultFile>& file : files) {
        if (const std::error_code failed = file->commit()) return failed;
        files::call_rename_hook(++renamed);
    }
    return {};
}

Set_Removal remove_result_set(const std::string& folder, const std::vector<std::string>& names) {
    Set_Removal result;
    const files::Held_Stop_Signals held;
    // Even a stop while waiting for the lock leaves the files whole: they are still all there.
    const files::Folder_Lock lock(folder);
    if (!held || lock.stopped()) {
        result.error = std::make_error_code(std::errc::interrupted);
        result.failed = folder;
        return result;
    }
    for (const std::string& name : names) {
        const std::string path = path_join(folder, name);
        struct stat st {};
        // A name too long for the folder cannot be there (the database's journal passes the limit
        // before the result names do).
        if (lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG)) continue;
        if (S_ISDIR(st.st_mode)) continue;
        if (unlink(path.c_str()) == 0) {
            result.removed.push_back(path);
            files::call_removal_hook(result.removed.size());
        } else if (errno != ENOENT && result.failed.empty()) {
            result.error.assign(errno, std::generic_category());
            result.failed = path;
        }
    }
    return result;
}

}  // namespace korvane
