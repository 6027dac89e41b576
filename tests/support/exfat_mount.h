// An exFAT file system of its own, through FUSE on a loop device, where the tools are there and
// FUSE and loop devices may be used (root, as CI runs). exFAT folds the case of every letter it
// knows, Unicode ones too: "GA" and "ga", "Äb" and "äb" name one file there.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace korvane::test {

class Exfat_Mount {
public:
    explicit Exfat_Mount(const TempDir& scratch) : image_(scratch.file("exfat.img")), point_(scratch.file("exfat")) {
        std::filesystem::create_directories(point_);
        const std::string tools = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
        if (std::system((tools + "truncate -s 16M " + image_ + " && mkfs.exfat " + image_ + " >/dev/null 2>&1").c_str()) != 0)
            return;
        if (FILE* p = popen((tools + "losetup -f --show " + image_ + " 2>/dev/null").c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, p)) device_ = line;
            pclose(p);
        }
        while (!device_.empty() && (device_.back() == '\n' || device_.back() == '\r')) device_.pop_back();
        if (device_.empty()) return;
        mounted_ = std::system((tools + "mount.exfat-fuse " + device_ + " " + point_ + " >/dev/null 2>&1").c_str()) == 0;
    }
    ~Exfat_Mount() {
        if (mounted_ && std::system(("fusermount -u " + point_ + " 2>/dev/null || umount " + point_).c_str()) != 0)
            ADD_FAILURE() << "could not unmount " << point_;
        if (!device_.empty() && std::system(("PATH=\"$PATH:/usr/sbin:/sbin\" losetup -d " + device_).c_str()) != 0)
            ADD_FAILURE() << "could not detach " << device_;
    }
    Exfat_Mount(const Exfat_Mount&) = delete;
    Exfat_Mount& operator=(const Exfat_Mount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& point() const { return point_; }
    static constexpr const char* kMissing = "no exFAT file system through FUSE here (exfat-fuse, exfatprogs, loop devices)";

private:
    std::string image_, point_, device_;
    bool mounted_ = false;
};

}  // namespace korvane::test
