/*
 * Writes result files whole. A ResultFile makes a locked temporary beside its final path, the
 * caller writes it, and commit renames it over the final name. Destruction without a commit
 * discards the temporary. The two checks use lstat, so a symbolic link is judged and removed
 * itself, not followed.
 */
#include "engine/files/result_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace korvane {

std::string result_name_refusal(const std::string& path) {
    struct stat st {};
    // A name too long for its folder cannot be there either.
    if (lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? "" : std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return "it is not a regular file";
    return {};
}

std::string remove_earlier_result(const std::string& path) {
    if (std::string why = result_name_refusal(path); !why.empty()) return why;
    // Another run writing into the folder may have removed it first, which is what was wanted.
    return unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG
               ? ""
               : std::strerror(errno);
}

// The set's constructor already cleared stale temporaries from the folder, so this form does not.
ResultFile::ResultFile(std::string final_path, In_Set) : final_(std::move(final_path)) {
    temporary_ = files::Listed_Temporary::create(std::filesystem::path(final_).parent_path());
}

ResultFile::ResultFile(std::string final_path) : final_(std::move(final_path)) {
    const std::filesystem::path folder = std::filesystem::path(final_).parent_path();
    files::remove_stale_temporaries(folder);
    temporary_ = files::Listed_Temporary::create(folder);
}

ResultFile::~ResultFile() {
    if (!done_) temporary_.discard();
}

std::error_code ResultFile::commit() {
    // Set before the rename, so the destructor never discards again: a failure discards here, and
    // a success only releases the lock and listing.
    done_ = true;
    if (std::rename(temporary_path().c_str(), final_.c_str()) != 0) {
        const std::error_code ec(errno, std::generic_category());
        temporary_.discard();
        return ec;
    }
    temporary_.release();
    return {};
}

std::string write_whole_file(const std::string& path, const std::string& text) {
    ResultFile file(path);
    // Cleared so that a stream failure with no system error yields the message without a reason.
    errno = 0;
    std::ofstream out(file.temporary_path(), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        const int reason = errno;
        return "could not write " + path + (reason != 0 ? std::string(": ") + std::strerror(reason) : "");
    }
    if (const std::error_code ec = file.commit()) return "could not write " + path + ": " + ec.message();
    return {};
}

}  // namespace korvane
