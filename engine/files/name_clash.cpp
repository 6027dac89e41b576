#include "engine/files/name_clash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/files/internal/hooks.h"
#include "engine/files/internal/temporaries.h"
#include "engine/files/paths.h"

namespace korvane {
namespace {

// Nothing can be made in the folder at all: no result could be written there either.
bool refuses_every_file(int error) {
    return error == EROFS || error == EACCES || error == EPERM || error == ENOSPC || error == EDQUOT;
}

// The folder refuses this one name. exFAT through FUSE answers ENOENT for a name holding ":" or
// "*" (the bucket it goes into is there), other file systems EINVAL or EILSEQ.
bool refuses_the_name(int error) {
    return error == ENOENT || error == EINVAL || error == EILSEQ || error == ENAMETOOLONG;
}

[[noreturn]] void throw_unwritable(const std::string& folder, int error) {
    throw std::system_error(error, std::generic_category(),
                            "Output folder " + (folder.empty() ? std::string(".") : folder) + " cannot be written");
}

bool ascii_only(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// What no folder's rules change in a name: its ASCII digits and "_", "-" and ".", in order. No
// other character folds or decomposes into one of them, while an ASCII letter may be another
// spelling's (the Kelvin sign folds to "k", "é" decomposes into "e" and an accent).
std::string fixed_part(std::string_view name) {
    std::string part;
    for (const char c : name)
        if ((c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') part += c;
    return part;
}

// FNV-1a of kind, then text: a name bucketed by itself and one by its fixed part hash apart.
std::uint64_t fnv1a(char kind, std::string_view text) {
    std::uint64_t hash = (14695981039346656037ull ^ static_cast<unsigned char>(kind)) * 1099511628211ull;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A folder that reads all of itself to look a name up (FAT and exFAT through FUSE) makes each new
// name cost as much as every name before it; 2,000 samples' names in one folder took 12 s. So the
// names go into small folders, buckets, and any two names that may be one file into the same one.
// Two names of ASCII alone are one file only where their letters differ in case: such a name is
// bucketed by its lower-case self. A name with other characters is bucketed by its fixed part, and
// so is a name of ASCII alone that shares its fixed part with one of them.
class Buckets {
public:
    explicit Buckets(const std::vector<std::vector<std::string>>& claims) {
        std::size_t names = 0;
        for (const auto& claim : claims) {
            names += claim.size();
            for (const std::string& name : claim)
                if (!ascii_only(name)) spelled_otherwise_.insert(fixed_part(name));
        }
        count_ = std::max<std::size_t>(1, names / kNamesPerBucket);
    }
    std::size_t count() const { return count_; }
    std::size_t of(const std::string& name) const {
        const std::string part = fixed_part(name);
        if (ascii_only(name) && spelled_otherwise_.count(part) == 0) return fnv1a('a', ascii_lower(name)) % count_;
        return fnv1a('f', part) % count_;
    }

private:
    static constexpr std::size_t kNamesPerBucket = 16;
    std::set<std::string> spelled_otherwise_;
    std::size_t count_ = 1;
};

// Runs work(b) for every bucket b on a few threads. A folder through FUSE or over a network is
// slow for the round trip of each request rather than for its work: four callers at once made
// exFAT's names four times as fast. work must not throw.
template <class Work>
void for_each_bucket(std::size_t count, const Work& work) {
    constexpr std::size_t kThreads = 4;
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t b; (b = next.fetch_add(1)) < count;) work(b);
    };
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < std::min(kThreads, count)) helpers.emplace_back(drain);
    } catch (const std::system_error&) {
        // Fewer threads: the buckets are only taken more slowly.
    }
    drain();
    for (std::thread& helper : helpers) helper.join();
}

// What the folder said of one name.
struct Reply {
    enum Kind { kUnknown, kFile, kRefused } kind = kUnknown;
    std::size_t file = 0;  // kFile: the first name, in list order, of the file it is
};

// The private folder names are created in: "<temporary>-names" beside a locked temporary of this
// process, so that another run's clean-up leaves it alone while it is used and removes it if this
// process is killed before it is gone. It holds a folder for each bucket. Each bucket is worked
// through by one thread at a time, in list order.
class Probe_Folder {
public:
    Probe_Folder(const std::string& folder, std::size_t buckets) : made_(buckets) {
        files::remove_stale_temporaries(folder);
        temporary_ = files::Listed_Temporary::create(folder);
        if (temporary_.lock() < 0) {
            if (refuses_every_file(temporary_.error())) throw_unwritable(folder, temporary_.error());
            return;
        }
        path_ = temporary_.path() + files::kNamesSuffix;
        if (mkdir(path_.c_str(), 0700) == 0) return;
        const int error = errno;
        path_.clear();
        if (refuses_every_file(error)) throw_unwritable(folder, error);
    }
    ~Probe_Folder() {
        for_each_bucket(made_.size(), [this](std::size_t b) {
            for (const std::string& path : made_[b].names) {
                unlink(path.c_str());
                files::call_probe_hook(++steps_);
            }
            if (made_[b].folder) rmdir(bucket_path(b).c_str());
        });
        if (!path_.empty()) rmdir(path_.c_str());
        temporary_.discard();
    }
    Probe_Folder(const Probe_Folder&) = delete;
    Probe_Folder& operator=(const Probe_Folder&) = delete;

    bool usable() const { return !path_.empty(); }

    // Creates name in its bucket, holding its index in the list of names; reading that back tells
    // which file a name that is there already turned out to be. A failure that every name would
    // meet is returned in error instead.
    Reply claim(const std::string& name, std::size_t index, std::size_t bucket, int& error) {
        Made& made = made_[bucket];
        if (!made.folder) {
            if (mkdir(bucket_path(bucket).c_str(), 0700) != 0 && errno != EEXIST) {
                if (refuses_every_file(errno)) error = errno;
                return {};
            }
            made.folder = true;
        }
        std::string path = path_join(bucket_path(bucket), name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int why = errno;
            if (why == EEXIST) {
                const std::optional<std::size_t> first = index_in(path);
                return first ? Reply{Reply::kFile, *first} : Reply{};
            }
            if (refuses_every_file(why)) error = why;
            return refuses_the_name(why) ? Reply{Reply::kRefused} : Reply{};
        }
        const std::string text = std::to_string(index);
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        made.names.push_back(std::move(path));
        files::call_probe_hook(++steps_);
        return written ? Reply{Reply::kFile, index} : Reply{};
    }

private:
    struct Made {
        bool folder = false;
        std::vector<std::string> names;
    };

    std::string bucket_path(std::size_t bucket) const { return path_join(path_, std::to_string(bucket)); }

    static std::optional<std::size_t> index_in(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        char text[32];
        const ssize_t n = read(fd, text, sizeof text);
        close(fd);
        std::size_t index = 0;
        if (n <= 0 || std::from_chars(text, text + n, index).ptr != text + n) return std::nullopt;
        return index;
    }

    files::Listed_Temporary temporary_;
    std::string path_;
    std::vector<Made> made_;
    std::atomic<std::size_t> steps_{0};
};

// One name of a claim, in list order.
struct Listed_Name {
    const std::string* name;
    std::size_t claim, bucket;
};

// Every name is created in its bucket, a bucket's names in list order, so that the first of the
// names that are one file makes it and the others find it there.
std::vector<Reply> ask_the_folder(const std::string& folder, const std::vector<Listed_Name>& names,
                                  const Buckets& buckets) {
    std::vector<Reply> replies(names.size());
    Probe_Folder probe(folder, buckets.count());
    if (!probe.usable()) return replies;
    std::vector<std::vector<std::size_t>> in_bucket(buckets.count());
    for (std::size_t k = 0; k < names.size(); ++k) in_bucket[names[k].bucket].push_back(k);
    std::atomic<int> refused_every{0};
    std::exception_ptr failed;
    std::atomic_flag failing = ATOMIC_FLAG_INIT;
    for_each_bucket(in_bucket.size(), [&](std::size_t b) {
        try {
            for (const std::size_t k : in_bucket[b]) {
                // A stop, or a folder that takes nothing, ends the asking: the rest compare bytes.
                if (files::Held_Stop_Signals::stop_waiting() || refused_every.load() != 0) return;
                int error = 0;
                replies[k] = probe.claim(*names[k].name, k, b, error);
                if (error != 0) refused_every.store(error);
                if (replies[k].kind == Reply::kFile && replies[k].file > k) replies[k] = {};
            }
        } catch (...) {
            if (!failing.test_and_set()) failed = std::current_exception();
        }
    });
    if (failed) std::rethrow_exception(failed);
    if (const int error = refused_every.load()) throw_unwritable(folder, error);
    return replies;
}

}  // namespace

std::vector<Name_Claim> find_name_clashes(const std::string& folder,
                                          const std::vector<std::vector<std::string>>& claims) {
    // Held back so that a stop ends the asking between two names and the probe is cleared away
    // before the signal takes its course: its handler can remove a temporary but not a folder.
    const files::Held_Stop_Signals held;
    const Buckets buckets(claims);
    std::vector<Listed_Name> names;
    for (std::size_t i = 0; i < claims.size(); ++i)
        for (const std::string& name : claims[i]) names.push_back({&name, i, buckets.of(name)});
    const std::vector<Reply> replies = ask_the_folder(folder, names, buckets);

    // The claims in list order, as if each had made its names in turn and a claim refused had
    // removed its own at once: a file goes to the first claim that takes it and is not refused.
    std::map<std::string, std::size_t> taken;                // byte for byte
    std::vector<std::size_t> holder(names.size(), kNoClash);  // by the first name of each file
    std::vector<Name_Claim> answers(claims.size());
    for (std::size_t k = 0, i = 0; i < claims.size(); ++i) {
        Name_Claim& answer = answers[i];
        const std::size_t first = k;
        k += claims[i].size();
        std::vector<std::size_t> held_files;
        for (std::size_t n = first; n < k; ++n) {
            const std::string& name = *names[n].name;
            if (const auto same = taken.find(name); same != taken.end()) {
                answer.clash = same->second;
                break;
            }
            const Reply& reply = replies[n];
            if (reply.kind == Reply::kRefused) {
                answer.unholdable = name;
                break;
            }
            if (reply.kind == Reply::kFile && holder[reply.file] != kNoClash && holder[reply.file] != i) {
                answer.clash = holder[reply.file];
                break;
            }
            if (reply.kind == Reply::kFile && holder[reply.file] == kNoClash) {
                holder[reply.file] = i;
                held_files.push_back(reply.file);
            }
            taken.emplace(name, i);
        }
        if (answer.clash == kNoClash && answer.unholdable.empty()) continue;
        for (std::size_t n = first; n < k; ++n)
            if (const auto it = taken.find(*names[n].name); it != taken.end() && it->second == i) taken.erase(it);
        for (const std::size_t file : held_files) holder[file] = kNoClash;
    }
    return answers;
}

}  // namespace korvane
