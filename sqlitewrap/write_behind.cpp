// The write-behind file layer: see write_behind.h.
#include "sqlitewrap/write_behind.h"

#include <sqlite3.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace korvane::sqlite {
namespace {

// The writer thread is woken when this much is waiting, or when the file is wanted: one wake-up
// per page would cost the inserting thread about as much as the copy it hands over.
constexpr std::size_t kWakeBytes = std::size_t{1} << 20;

// One main database file's writes, done in order on a thread of its own. Size hints are kept in
// their place among the writes. Only one thread (the connection's) calls in. SQLite's own file
// objects are not made to be used by two threads at once: whichever thread is in the real file
// holds file_.
class Writer {
public:
    explicit Writer(sqlite3_file* real) : real_(real), thread_([this] { run(); }) {}
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int write(const void* data, int bytes, sqlite3_int64 offset) {
        std::unique_lock lock(mutex_);
        if (const int rc = take_failure()) return rc;
        room_.wait(lock, [&] {
            return waiting_bytes_ + static_cast<std::size_t>(bytes) <= kMaxBehindBytes || queue_.empty();
        });
        try {
            std::vector<char> page;
            if (!spare_.empty()) {
                page = std::move(spare_.back());
                spare_.pop_back();
            }
            page.assign(static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
            queue_.push_back({std::move(page), offset, 0});
        } catch (const std::bad_alloc&) {
            // No room to hold the page: it is written here, after those before it.
            wait_for_all(lock);
            if (const int rc = take_failure()) return rc;
            lock.unlock();
            std::lock_guard using_file(file_);
            return real_->pMethods->xWrite(real_, data, bytes, offset);
        }
        waiting_bytes_ += static_cast<std::size_t>(bytes);
        if (waiting_bytes_ >= kWakeBytes) wake_.notify_one();
        return SQLITE_OK;
    }
    void size_hint(sqlite3_int64 size) {
        std::lock_guard lock(mutex_);
        try {
            queue_.push_back({{}, 0, size});
        } catch (const std::bad_alloc&) {
            // Only a hint: the file is the same without it.
        }
    }
    // Waits until every page handed over is written; the first failure not yet returned, which
    // the caller must return to SQLite: nothing else would tell it that a page is missing.
    int drain() {
        std::unique_lock lock(mutex_);
        wait_for_all(lock);
        return take_failure();
    }
    // The same wait for a call that has no way to report a failure: it stays for the next that has.
    void wait_for_writes() {
        std::unique_lock lock(mutex_);
        wait_for_all(lock);
    }
    // SQLite reads back pages it let go of to keep its cache small, a few thousand times while
    // filling a study's database: a read waits only for the writes it overlaps, and otherwise for
    // the one page being written, so the file is never used by two threads at once.
    int read(void* data, int bytes, sqlite3_int64 offset) {
        {
            std::unique_lock lock(mutex_);
            const auto overlaps = [&](sqlite3_int64 at, std::size_t size) {
                return at < offset + bytes && offset < at + static_cast<sqlite3_int64>(size);
            };
            bool waiting = busy_ && overlaps(busy_offset_, busy_bytes_);
            for (const Job& job : queue_)
                waiting = waiting || (!job.page.empty() && overlaps(job.offset, job.page.size()));
            if (waiting) wait_for_all(lock);
            if (const int rc = take_failure()) return rc;
        }
        std::lock_guard using_file(file_);
        return real_->pMethods->xRead(real_, data, bytes, offset);
    }

private:
    struct Job {
        std::vector<char> page;  // empty: a size hint
        sqlite3_int64 offset;
        sqlite3_int64 hint;
    };

    void wait_for_all(std::unique_lock<std::mutex>& lock) {
        if (queue_.empty() && !busy_) return;
        wanted_ = true;
        wake_.notify_one();
        done_.wait(lock, [&] { return queue_.empty() && !busy_; });
        wanted_ = false;
    }
    int take_failure() {
        const int rc = failure_;
        failure_ = SQLITE_OK;
        return rc;
    }
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] {
                return stopping_ || (!queue_.empty() && (wanted_ || waiting_bytes_ >= kWakeBytes));
            });
            if (queue_.empty()) return;  // stopping, all written
            Job job = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            busy_offset_ = job.offset;
            busy_bytes_ = job.page.size();
            lock.unlock();
            int rc = SQLITE_OK;
            {
                std::lock_guard using_file(file_);
                if (job.page.empty()) {
                    real_->pMethods->xFileControl(real_, SQLITE_FCNTL_SIZE_HINT, &job.hint);
                } else {
                    rc = real_->pMethods->xWrite(real_, job.page.data(), static_cast<int>(job.page.size()), job.offset);
                }
            }
            lock.lock();
            busy_ = false;
            if (rc != SQLITE_OK && failure_ == SQLITE_OK) failure_ = rc;
            waiting_bytes_ -= job.page.size();
            if (spare_.size() < 64 && !job.page.empty()) spare_.push_back(std::move(job.page));
            room_.notify_one();
            if (queue_.empty()) done_.notify_one();
        }
    }

    sqlite3_file* real_;
    std::mutex mutex_;
    std::mutex file_;  // held by whichever thread is in the real file
    std::condition_variable wake_, room_, done_;
    std::deque<Job> queue_;
    std::vector<std::vector<char>> spare_;
    std::size_t waiting_bytes_ = 0;
    bool busy_ = false, wanted_ = false, stopping_ = false;
    sqlite3_int64 busy_offset_ = 0;
    std::size_t busy_bytes_ = 0;
    int failure_ = SQLITE_OK;
    std::thread thread_;  // last: started once the rest is made
};

// The file SQLite holds: ours, with the real one right after it.
struct Behind_File {
    sqlite3_file base;
    Writer* writer;  // null: every call passes straight through
};
constexpr std::size_t kRealAt = (sizeof(Behind_File) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
                                alignof(std::max_align_t);

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealAt);
}
Writer* writer_of(sqlite3_file* file) { return reinterpret_cast<Behind_File*>(file)->writer; }
sqlite3_vfs* real_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Every call but a write waits for the pages handed over, then goes to the real file; a failed
// write fails the call instead.
template <auto Method, class... Args>
int after_writes(sqlite3_file* file, Args... args) {
    if (Writer* writer = writer_of(file))
        if (const int rc = writer->drain()) return rc;
    sqlite3_file* real = real_of(file);
    return (real->pMethods->*Method)(real, args...);
}

// A lock call is made even after a failed write, which it then reports: SQLite takes an unlock
// as done whatever it returns, so one left undone would keep the file locked.
template <auto Method, class... Args>
int lock_after_writes(sqlite3_file* file, Args... args) {
    Writer* writer = writer_of(file);
    const int failure = writer ? writer->drain() : SQLITE_OK;
    sqlite3_file* real = real_of(file);
    const int rc = (real->pMethods->*Method)(real, args...);
    return failure != SQLITE_OK ? failure : rc;
}

// SQLite does not look at what a close returns. Nothing waits here after a commit, whose sync
// has waited for every page and returned any failure.
int behind_close(sqlite3_file* file) {
    int rc = SQLITE_OK;
    if (Writer* writer = writer_of(file)) {
        rc = writer->drain();
        delete writer;
    }
    sqlite3_file* real = real_of(file);
    const int closed = real->pMethods->xClose(real);
    return rc != SQLITE_OK ? rc : closed;
}

int behind_read(sqlite3_file* file, void* data, int bytes, sqlite3_int64 offset) {
    if (Writer* writer = writer_of(file)) return writer->read(data, bytes, offset);
    sqlite3_file* real = real_of(file);
    return real->pMethods->xRead(real, data, bytes, offset);
}

int behind_write(sqlite3_file* file, const void* data, int bytes, sqlite3_int64 offset) {
    if (Writer* writer = writer_of(file)) return writer->write(data, bytes, offset);
    sqlite3_file* real = real_of(file);
    return real->pMethods->xWrite(real, data, bytes, offset);
}

int behind_file_control(sqlite3_file* file, int op, void* arg) {
    // SQLite hints the size before each page it writes past the end; waiting there would undo the
    // point of writing behind.
    if (Writer* writer = writer_of(file); writer && op == SQLITE_FCNTL_SIZE_HINT) {
        writer->size_hint(*static_cast<sqlite3_int64*>(arg));
        return SQLITE_OK;
    }
    return after_writes<&sqlite3_io_methods::xFileControl>(file, op, arg);
}

// SQLite asks for these at the start of every commit, while pages still wait; they return no
// error, so a failed write among those pages stays stored for the commit's sync.
int behind_sector_size(sqlite3_file* file) {
    if (Writer* writer = writer_of(file)) writer->wait_for_writes();
    sqlite3_file* real = real_of(file);
    return real->pMethods->xSectorSize(real);
}

int behind_device_characteristics(sqlite3_file* file) {
    if (Writer* writer = writer_of(file)) writer->wait_for_writes();
    sqlite3_file* real = real_of(file);
    return real->pMethods->xDeviceCharacteristics(real);
}

// Version 1: no shared memory, so no write-ahead log, and no memory-mapped reads.
const sqlite3_io_methods kMethods = {
    1,
    behind_close,
    behind_read,
    behind_write,
    after_writes<&sqlite3_io_methods::xTruncate, sqlite3_int64>,
    after_writes<&sqlite3_io_methods::xSync, int>,
    after_writes<&sqlite3_io_methods::xFileSize, sqlite3_int64*>,
    lock_after_writes<&sqlite3_io_methods::xLock, int>,
    lock_after_writes<&sqlite3_io_methods::xUnlock, int>,
    lock_after_writes<&sqlite3_io_methods::xCheckReservedLock, int*>,
    behind_file_control,
    behind_sector_size,
    behind_device_characteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int behind_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* ours = reinterpret_cast<Behind_File*>(file);
    ours->base.pMethods = nullptr;
    ours->writer = nullptr;
    sqlite3_file* real = real_of(file);
    sqlite3_vfs* underneath = real_vfs(vfs);
    const int rc = underneath->xOpen(underneath, name, real, flags, out_flags);
    // SQLite closes a file that failed to open only when it has methods; so does this layer.
    if (real->pMethods == nullptr) return rc;
    ours->base.pMethods = &kMethods;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB)) {
        try {
            ours->writer = new Writer(real);
        } catch (...) {
            // No thread to write on: the file is written as usual.
        }
    }
    return rc;
}

int behind_delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
    return real_vfs(vfs)->xDelete(real_vfs(vfs), name, sync_dir);
}
int behind_access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return real_vfs(vfs)->xAccess(real_vfs(vfs), name, flags, result);
}
int behind_full_pathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return real_vfs(vfs)->xFullPathname(real_vfs(vfs), name, size, out);
}
void* behind_dl_open(sqlite3_vfs* vfs, const char* name) { return real_vfs(vfs)->xDlOpen(real_vfs(vfs), name); }
void behind_dl_error(sqlite3_vfs* vfs, int bytes, char* out) { real_vfs(vfs)->xDlError(real_vfs(vfs), bytes, out); }
void (*behind_dl_sym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return real_vfs(vfs)->xDlSym(real_vfs(vfs), handle, symbol);
}
void behind_dl_close(sqlite3_vfs* vfs, void* handle) { real_vfs(vfs)->xDlClose(real_vfs(vfs), handle); }
int behind_randomness(sqlite3_vfs* vfs, int bytes, char* out) {
    return real_vfs(vfs)->xRandomness(real_vfs(vfs), bytes, out);
}
int behind_sleep(sqlite3_vfs* vfs, int microseconds) { return real_vfs(vfs)->xSleep(real_vfs(vfs), microseconds); }
int behind_current_time(sqlite3_vfs* vfs, double* now) { return real_vfs(vfs)->xCurrentTime(real_vfs(vfs), now); }
int behind_last_error(sqlite3_vfs* vfs, int bytes, char* out) {
    return real_vfs(vfs)->xGetLastError(real_vfs(vfs), bytes, out);
}
int behind_current_time_int64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return real_vfs(vfs)->xCurrentTimeInt64(real_vfs(vfs), now);
}

const char* register_layer() {
    static sqlite3_vfs layer;
    sqlite3_vfs* underneath = sqlite3_vfs_find(nullptr);
    if (underneath == nullptr) return nullptr;
    layer.iVersion = 2;
    layer.szOsFile = static_cast<int>(kRealAt) + underneath->szOsFile;
    layer.mxPathname = underneath->mxPathname;
    layer.zName = "korvane-write-behind";
    layer.pAppData = underneath;
    layer.xOpen = behind_open;
    layer.xDelete = behind_delete;
    layer.xAccess = behind_access;
    layer.xFullPathname = behind_full_pathname;
    layer.xDlOpen = behind_dl_open;
    layer.xDlError = behind_dl_error;
    layer.xDlSym = behind_dl_sym;
    layer.xDlClose = behind_dl_close;
    layer.xRandomness = behind_randomness;
    layer.xSleep = behind_sleep;
    layer.xCurrentTime = behind_current_time;
    layer.xGetLastError = behind_last_error;
    // Without it SQLite asks xCurrentTime, as it would the file system's own.
    layer.xCurrentTimeInt64 =
        underneath->iVersion >= 2 && underneath->xCurrentTimeInt64 ? behind_current_time_int64 : nullptr;
    if (sqlite3_vfs_register(&layer, 0) != SQLITE_OK) return nullptr;
    return layer.zName;
}

}  // namespace

const char* write_behind_vfs() {
    static const char* const name = register_layer();
    return name;
}

}  // namespace korvane::sqlite
