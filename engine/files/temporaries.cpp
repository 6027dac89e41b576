#include "engine/files/internal/temporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/files/internal/hooks.h"

namespace korvane::files {
namespace {

// The temporaries alive in this process, in a form a signal handler may read: fixed slots with
// fixed room, each published by its state only once its paths are in place. A temporary that finds
// no slot is still removed on an error, only not on a signal.
constexpr int kSlots = 16;
constexpr std::size_t kRoom = 4096;
enum : int { kFree, kFilling, kLive };

struct Slot {
    std::atomic<int> state{kFree};
    char temporary[kRoom];
    char journal[kRoom];
};
Slot g_slots[kSlots];

// Every signal that ends a process by default and reaches it from outside: a terminal (Ctrl-C,
// Ctrl-\, a lost session), kill, the launcher passing a stop on, or a closed output pipe.
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE};
struct sigaction g_previous[std::size(kSignals)];

// What the stop signals meet: the number of holders (Held_Stop_Signals), or kStopping once a
// signal is removing the temporaries. A set must not lose the temporaries it has yet to rename,
// nor be left half removed, so a signal that arrives then, on whichever thread, is only noted, and
// raised again by the last holder as it ends. A signal being acted on makes a holder give up
// instead, as the temporaries are going.
constexpr int kStopping = -1;
std::atomic<int> g_holders{0};
std::atomic<int> g_deferred_signal{0};

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void remove_live_temporaries(int signal_number) {
    for (int expected = 0; !g_holders.compare_exchange_strong(expected, kStopping); expected = 0) {
        // Already stopping: the thread acting on the first signal ends the process.
        if (expected == kStopping) return;
        g_deferred_signal.store(signal_number);
        if (g_holders.load() > 0) return;
        // The holders ended meanwhile. Whoever takes the note back acts on it: the last holder
        // raises it again, or this handler does if it is first.
        if (g_deferred_signal.exchange(0) == 0) return;
    }
    for (Slot& s : g_slots) {
        if (s.state.load() != kLive) continue;
        unlink(s.temporary);
        unlink(s.journal);
    }
    // The signal then takes the course it had before: by default it ends the process, which its
    // parent sees as ended by this signal. It is blocked until this handler returns.
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        if (kSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
    raise(signal_number);
    // Still here: the process had its own handler for the signal and goes on.
    g_holders.store(0);
}

void install_handler_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (std::size_t i = 0; i < std::size(kSignals); ++i) {
            sigaction(kSignals[i], nullptr, &g_previous[i]);
            if (g_previous[i].sa_handler == SIG_IGN) continue;  // started under nohup or the like
            struct sigaction ours {};
            ours.sa_handler = remove_live_temporaries;
            sigemptyset(&ours.sa_mask);
            for (int s : kSignals) sigaddset(&ours.sa_mask, s);
            sigaction(kSignals[i], &ours, nullptr);
        }
    });
}

int list_for_signals(const std::string& temporary, const std::string& journal) {
    if (journal.size() >= kRoom) return -1;
    install_handler_once();
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].temporary, temporary.c_str(), temporary.size() + 1);
        std::memcpy(g_slots[i].journal, journal.c_str(), journal.size() + 1);
        g_slots[i].state.store(kLive);
        return i;
    }
    return -1;
}

constexpr std::string_view kPrefix = ".korvane.";
constexpr std::string_view kSuffix = ".tmp";

// The host name with every character but ASCII letters, digits and "_" made "-", so that it
// holds no "." (which the parse below splits at) and no "/".
const std::string& host_part() {
    static const std::string host = [] {
        char name[256] = {};
        std::string h = gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' ? name : "host";
        h.resize(std::min<std::size_t>(h.size(), 64));
        for (char& c : h)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) c = '-';
        return h;
    }();
    return host;
}

// "<host>.<pid>": asked anew each time, since a forked child is another writer.
std::string writer_id() { return host_part() + '.' + std::to_string(getpid()); }

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A temporary's name as Listed_Temporary::create makes it, or its journal's or its names folder's:
// the temporary's own name and its writer's id.
struct Temporary_Name {
    std::string base, writer;
};
std::optional<Temporary_Name> parse_temporary(std::string_view name) {
    std::string_view base = name;
    for (const std::string_view companion : {std::string_view(kJournalSuffix), std::string_view(kNamesSuffix)})
        if (base.ends_with(companion)) base.remove_suffix(companion.size());
    if (!base.starts_with(kPrefix) || !base.ends_with(kSuffix)) return std::nullopt;
    // <host>.<pid>.<n>
    const std::string_view rest = base.substr(kPrefix.size(), base.size() - kPrefix.size() - kSuffix.size());
    const std::size_t pid = rest.find('.');
    if (pid == 0 || pid == rest.npos) return std::nullopt;
    const std::size_t n = rest.find('.', pid + 1);
    if (n == rest.npos || !all_digits(rest.substr(pid + 1, n - pid - 1)) || !all_digits(rest.substr(n + 1)))
        return std::nullopt;
    return Temporary_Name{std::string(base), std::string(rest.substr(0, n))};
}

std::mutex g_live_mutex;
std::set<std::string> g_live;

void set_live(const std::string& name, bool live) {
    const std::lock_guard<std::mutex> hold(g_live_mutex);
    if (live)
        g_live.insert(name);
    else
        g_live.erase(name);
}

bool is_live(const std::string& name) {
    const std::lock_guard<std::mutex> hold(g_live_mutex);
    return g_live.count(name) != 0;
}

// The writer of a temporary holds its first byte locked from creation to rename or removal. The
// lock belongs to the open file description, not to the process: SQLite's own POSIX locks on the
// same file, from 1 GiB up, neither meet it nor are dropped with it, and closing SQLite's
// descriptor leaves it held.
bool lock_first_byte(int fd, short type, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 1;
    int r = 0;
    while ((r = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range)) != 0 && errno == EINTR) {}
    return r == 0;
}

bool names_file(const std::string& path, int fd) {
    struct stat named {}, opened {};
    return stat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

// Removes the temporary at path, its journal and its names folder, when no writer holds its lock:
// its writer was killed outright (the launcher's SIGKILL after an unanswered SIGTERM) and could
// not. The lock is held across the removal, so that a writer which has just created the file and
// is about to lock it finds the name gone and makes another. A journal or names folder without its
// temporary is always left over: a writer makes them after its temporary and removes them before.
void remove_if_abandoned(const std::string& path) {
    const std::string journal = path + kJournalSuffix, names = path + kNamesSuffix;
    const auto remove_companions = [&] {
        unlink(journal.c_str());
        std::error_code ec;
        std::filesystem::remove_all(names, ec);
    };
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) remove_companions();
        return;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lock_first_byte(fd, F_RDLCK, false)) {
        remove_companions();
        unlink(path.c_str());
    }
    close(fd);
}

}  // namespace

Listed_Temporary::Listed_Temporary(Listed_Temporary&& other) noexcept
    : name_(std::move(other.name_)),
      path_(std::move(other.path_)),
      slot_(std::exchange(other.slot_, -1)),
      lock_(std::exchange(other.lock_, -1)),
      error_(other.error_),
      listed_(std::exchange(other.listed_, false)) {}

Listed_Temporary& Listed_Temporary::operator=(Listed_Temporary&& other) noexcept {
    if (this != &other) {
        release();
        name_ = std::move(other.name_);
        path_ = std::move(other.path_);
        slot_ = std::exchange(other.slot_, -1);
        lock_ = std::exchange(other.lock_, -1);
        error_ = other.error_;
        listed_ = std::exchange(other.listed_, false);
    }
    return *this;
}

void Listed_Temporary::unlist() noexcept {
    if (slot_ >= 0) g_slots[slot_].state.store(kFree);
    slot_ = -1;
    if (listed_) set_live(name_, false);
    listed_ = false;
}

void Listed_Temporary::release() noexcept {
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
    unlist();
}

void Listed_Temporary::discard() noexcept {
    if (!path_.empty()) {
        unlink(path_.c_str());
        unlink((path_ + kJournalSuffix).c_str());
    }
    release();
}

// A name taken already (by an earlier process with this id) or removed by another writer's
// clean-up before the lock was taken is passed over. The descriptor is -1 when no file could be
// made: the writer's own open then says why.
Listed_Temporary Listed_Temporary::create(const std::filesystem::path& folder) {
    static std::atomic<unsigned long> counter{0};
    const std::filesystem::path where = folder.empty() ? "." : folder;
    for (int attempt = 0;; ++attempt) {
        Listed_Temporary t;
        t.name_ =
            std::string(kPrefix) + writer_id() + '.' + std::to_string(counter.fetch_add(1)) + std::string(kSuffix);
        t.path_ = (where / t.name_).string();
        set_live(t.name_, true);
        t.listed_ = true;
        t.slot_ = list_for_signals(t.path_, t.path_ + kJournalSuffix);
        const int fd = open(t.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        const bool last = attempt == 100;
        if (fd < 0 && (errno != EEXIST || last)) {
            t.error_ = errno;
            return t;
        }
        // On a file system without such locks it is written unprotected, as no writer there can
        // take one to remove it either.
        if (fd >= 0 && (last || !lock_first_byte(fd, F_WRLCK, true) || names_file(t.path_, fd))) {
            t.lock_ = fd;
            return t;
        }
        if (fd >= 0) close(fd);
    }
}

// Every abandoned temporary of the folder goes, whatever result it was for. This process's own
// are told by its list instead: opening and closing one of them would drop the POSIX locks
// SQLite holds on it.
void remove_stale_temporaries(const std::filesystem::path& folder) {
    const std::string me = writer_id();
    const std::filesystem::path where = folder.empty() ? "." : folder;
    std::error_code ec;
    // A folder that cannot be listed just keeps what it holds; the write itself will say why.
    std::set<std::string> seen;
    for (std::filesystem::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<Temporary_Name> t = parse_temporary(it->path().filename().string());
        if (!t || (t->writer == me && is_live(t->base)) || !seen.insert(t->base).second) continue;
        remove_if_abandoned((where / t->base).string());
    }
}

Held_Stop_Signals::Held_Stop_Signals() {
    install_handler_once();
    int count = g_holders.load();
    while (count != kStopping && !g_holders.compare_exchange_weak(count, count + 1)) {}
    began_ = count != kStopping;
}

Held_Stop_Signals::~Held_Stop_Signals() {
    if (!began_ || g_holders.fetch_sub(1) != 1) return;
    if (const int signal_number = g_deferred_signal.exchange(0); signal_number != 0) raise(signal_number);
}

bool Held_Stop_Signals::stop_waiting() { return g_deferred_signal.load() != 0; }

namespace {

[[noreturn]] void refuse_lock(const std::string& path, int error) {
    throw std::system_error(error, std::generic_category(), "The output folder's lock " + path + " could not be taken");
}

// What flock answers on a file system without locks (ENOLCK: none to be had from its server).
bool no_locks_here(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP || error == ENOSYS; }

struct Lock_File {
    int fd = -1;
    int error = 0;  // why fd is -1
    bool created = false, writable = false;
};

// Opens the lock file, making it when it is not there: for writing where this user may, so that
// the holder can name itself to the runs that wait; else for reading, which flock is content with
// on a local file system. fd -1 with error ENOENT when there is none and none can be made (no
// folder, or one this user may not write: nothing this run does there needs the lock, and its
// renames or removals say why), EAGAIN when its holder removed it meanwhile.
Lock_File open_lock_file(const std::string& path) {
    constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    Lock_File file;
    file.fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | kFlags, 0666);
    if (file.fd >= 0) {
        // Not left to the umask: another user's run must be able to open it for writing too, to
        // name itself and, over NFS, where flock wants that, to take the lock at all.
        fchmod(file.fd, 0666);
        file.created = file.writable = true;
        return file;
    }
    // One that is there is opened without O_CREAT, which a sticky folder may refuse on another
    // user's file.
    const bool existed = errno == EEXIST;
    if (!existed && errno != EACCES && errno != EPERM && errno != EROFS) {
        file.error = errno == ENOTDIR ? ENOENT : errno;
        return file;
    }
    file.fd = open(path.c_str(), O_RDWR | kFlags);
    file.writable = file.fd >= 0;
    if (file.fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
        file.fd = open(path.c_str(), O_RDONLY | kFlags);
    if (file.fd < 0) file.error = errno == ENOENT && existed ? EAGAIN : errno;
    return file;
}

// The holder's "<host>.<pid>" from the lock file's first line; "" when it holds none, or names a
// process of this host that is gone: a run killed outright leaves its name behind, and a holder
// that may only read the file cannot replace it.
std::string lock_holder(int fd) {
    char text[128];
    const ssize_t n = pread(fd, text, sizeof text, 0);
    if (n <= 0) return {};
    std::string_view line(text, static_cast<std::size_t>(n));
    line = line.substr(0, line.find('\n'));
    const std::size_t dot = line.rfind('.');
    if (dot == 0 || dot == line.npos || !all_digits(line.substr(dot + 1)) || line.size() - dot > 10) return {};
    const std::string_view host = line.substr(0, dot);
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") != host.npos)
        return {};
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(line.substr(dot + 1))));
    if (host == host_part() && kill(pid, 0) != 0 && errno == ESRCH) return {};
    return std::string(line);
}

void say_waiting(const std::string& path, int fd) {
    const std::string holder = lock_holder(fd);
    std::cerr << "Waiting for the output folder's lock " + path + ", held by another run" +
                     (holder.empty() ? std::string() : " (" + holder + ")") + "\n"
              << std::flush;
}

}  // namespace

Folder_Lock::Folder_Lock(const std::filesystem::path& folder)
    : path_(((folder.empty() ? std::filesystem::path(".") : folder) / ".korvane.lock").string()) {
    constexpr auto kPause = std::chrono::milliseconds(2);
    std::optional<std::chrono::steady_clock::time_point> waiting_since;
    bool said = false;
    for (;;) {
        const Lock_File file = open_lock_file(path_);
        if (file.error == EAGAIN) continue;
        if (file.error == ENOENT) return;
        if (file.error != 0) refuse_lock(path_, file.error);
        // Waited for in short steps rather than blocked on, so that a stop signal held back
        // meanwhile (on whichever thread it arrived) ends the wait.
        int error = 0;
        while (flock(file.fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                error = errno;
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!waiting_since) {
                call_lock_wait_hook();
                waiting_since = now;
            }
            // A holder that does not let go (stopped, in a debugger, on a hung disk) would
            // otherwise leave this run waiting without a word.
            if (!said && now - *waiting_since >= lock_notice_delay()) {
                say_waiting(path_, file.fd);
                said = true;
            }
            if (Held_Stop_Signals::stop_waiting()) {
                close(file.fd);
                stopped_ = true;
                return;
            }
            std::this_thread::sleep_for(kPause);
        }
        if (error != 0) {
            // No other run can lock the file either: it goes, as it would on release.
            if (file.created) unlink(path_.c_str());
            close(file.fd);
            if (no_locks_here(error)) return;
            refuse_lock(path_, error);  // EBADF: over NFS, a file this user may only read
        }
        // The holder before removed the file as it let go: this lock is on a name no longer there.
        if (names_file(path_, file.fd)) {
            fd_ = file.fd;
            const std::string id = writer_id() + '\n';
            struct stat st {};
            named_ = file.writable && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
                     pwrite(fd_, id.data(), id.size(), 0) == static_cast<ssize_t>(id.size()) &&
                     ftruncate(fd_, static_cast<off_t>(id.size())) == 0;
            return;
        }
        close(file.fd);
    }
}

Folder_Lock::~Folder_Lock() {
    if (fd_ < 0) return;
    // Removed before it is let go: a waiter that then gets the lock finds the name gone and makes
    // a new one, and a run that is not stopped leaves no lock file behind. Another user's file in a
    // sticky folder stays; it is emptied, so that it names no holder once this run has let go.
    if (unlink(path_.c_str()) != 0 && named_) named_ = ftruncate(fd_, 0) != 0;
    close(fd_);
}

namespace {
std::atomic<void (*)(std::size_t)> g_rename_hook{nullptr}, g_removal_hook{nullptr}, g_probe_hook{nullptr};
std::atomic<void (*)()> g_lock_wait_hook{nullptr};
std::atomic<std::chrono::milliseconds::rep> g_lock_notice_delay{3000};
}  // namespace

void set_rename_hook(void (*hook)(std::size_t)) { g_rename_hook.store(hook); }
void set_removal_hook(void (*hook)(std::size_t)) { g_removal_hook.store(hook); }
void set_lock_wait_hook(void (*hook)()) { g_lock_wait_hook.store(hook); }
void set_probe_hook(void (*hook)(std::size_t)) { g_probe_hook.store(hook); }
void set_lock_notice_delay(std::chrono::milliseconds delay) { g_lock_notice_delay.store(delay.count()); }
std::chrono::milliseconds lock_notice_delay() { return std::chrono::milliseconds(g_lock_notice_delay.load()); }

void call_rename_hook(std::size_t renamed) {
    if (auto hook = g_rename_hook.load()) hook(renamed);
}
void call_removal_hook(std::size_t removed) {
    if (auto hook = g_removal_hook.load()) hook(removed);
}
void call_lock_wait_hook() {
    if (auto hook = g_lock_wait_hook.load()) hook();
}
void call_probe_hook(std::size_t step) {
    if (auto hook = g_probe_hook.load()) hook(step);
}

}  // namespace korvane::files
