#include "engine/files/name_clash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>

#include "engine/files/internal/hooks.h"
#include "engine/files/internal/temporaries.h"
#include "engine/files/paths.h"

namespace korvane {
namespace {

// The private folder names are created in: "<temporary>-names" beside a locked temporary of this
// process, so that another run's clean-up leaves it alone while it is used and removes it if this
// process is killed before it is gone.
class Probe_Folder {
public:
    explicit Probe_Folder(const std::string& folder) {
        files::remove_stale_temporaries(folder);
        temporary_ = files::Listed_Temporary::create(folder);
        if (temporary_.lock() < 0) return;
        path_ = temporary_.path() + files::kNamesSuffix;
        if (mkdir(path_.c_str(), 0700) != 0) path_.clear();
    }
    ~Probe_Folder() {
        for (const std::string& name : created_) {
            unlink(path_join(path_, name).c_str());
            files::call_probe_hook(++steps_);
        }
        if (!path_.empty()) rmdir(path_.c_str());
        temporary_.discard();
    }
    Probe_Folder(const Probe_Folder&) = delete;
    Probe_Folder& operator=(const Probe_Folder&) = delete;

    bool usable() const { return !path_.empty(); }

    // Creates name holding owner; the owner of the file it turned out to be when that is there
    // already; std::nullopt when it cannot be created at all.
    std::optional<std::size_t> claim(const std::string& name, std::size_t owner) {
        const std::string path = path_join(path_, name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            const std::string text = std::to_string(owner);
            const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            close(fd);
            created_.push_back(name);
            files::call_probe_hook(++steps_);
            if (!written) return std::nullopt;
            return owner;
        }
        if (errno != EEXIST) return std::nullopt;
        return owner_of(path);
    }

    void unclaim(const std::string& name) {
        unlink(path_join(path_, name).c_str());
        std::erase(created_, name);
        files::call_probe_hook(++steps_);
    }

private:
    static std::optional<std::size_t> owner_of(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char text[32];
        const ssize_t n = read(fd, text, sizeof text);
        close(fd);
        std::size_t owner = 0;
        if (n <= 0 || std::from_chars(text, text + n, owner).ptr != text + n) return std::nullopt;
        return owner;
    }

    files::Listed_Temporary temporary_;
    std::string path_;
    std::vector<std::string> created_;
    std::size_t steps_ = 0;
};

}  // namespace

std::vector<std::size_t> find_name_clashes(const std::string& folder,
                                           const std::vector<std::vector<std::string>>& claims) {
    // A stop while the folder is asked waits until the probe is cleared away: the handler can
    // remove a temporary but not a folder of names.
    const files::Held_Stop_Signals held;
    Probe_Folder probe(folder);
    // Byte-for-byte names, for a folder that cannot be asked and for names it cannot create.
    std::map<std::string, std::size_t> taken;
    std::vector<std::size_t> clashes;
    for (std::size_t i = 0; i < claims.size(); ++i) {
        std::size_t clash = kNoClash;
        std::vector<std::string> claimed;
        for (const std::string& name : claims[i]) {
            if (const auto same = taken.find(name); same != taken.end()) {
                clash = same->second;
                break;
            }
            const std::optional<std::size_t> owner = probe.usable() ? probe.claim(name, i) : std::nullopt;
            if (owner && *owner != i) {
                clash = *owner;
                break;
            }
            if (owner) claimed.push_back(name);
            taken.emplace(name, i);
        }
        if (clash != kNoClash) {
            for (const std::string& name : claims[i]) {
                if (const auto it = taken.find(name); it != taken.end() && it->second == i) taken.erase(it);
            }
            for (const std::string& name : claimed) probe.unclaim(name);
        }
        clashes.push_back(clash);
    }
    return clashes;
}

}  // namespace korvane
