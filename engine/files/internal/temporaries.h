// What the result files, their sets and the name probe share: this process's temporaries, known to
// the stop signals' handler; the stop signals held back while a set takes its names or is removed;
// the output folder's lock; and the clean-up of what killed writers left. Serves engine/files alone.
#pragma once

#include <filesystem>
#include <string>

namespace korvane::files {

// ".korvane.<host>.<pid>.<n>.tmp": short whatever its result's name, so that it and SQLite's
// "-journal" beside it fit wherever the result name fits; host and process id keep apart the
// writers sharing a folder, also over a shared file system. A temporary's "-names" folder holds
// the name probe's files.
inline constexpr char kJournalSuffix[] = "-journal";
inline constexpr char kNamesSuffix[] = "-names";

// A temporary of this process, listed from just before it is created until it is renamed or
// removed: as live, so that no clean-up of this process opens it (which would drop the locks
// SQLite holds on it), and for the stop signals' handler, which removes it and its journal.
class Listed_Temporary {
public:
    Listed_Temporary() = default;
    ~Listed_Temporary() { unlist(); }
    Listed_Temporary(Listed_Temporary&& other) noexcept;
    Listed_Temporary& operator=(Listed_Temporary&& other) noexcept;

    const std::string& path() const { return path_; }
    const std::string& name() const { return name_; }
    // The descriptor holding the temporary's lock, -1 when it could not be made (or locks are not
    // to be had there). Owned: closed by release.
    int lock() const { return lock_; }
    // Why the temporary could not be made (an errno value), 0 when it was.
    int error() const { return error_; }

    // Closes the lock and takes the temporary off the lists. Only once its name is gone (renamed
    // or removed): until then the lock keeps other writers' clean-ups away from it.
    void release() noexcept;
    // Removes the temporary and its journal, then releases it.
    void discard() noexcept;

    // Creates and locks the next temporary of this process in folder.
    static Listed_Temporary create(const std::filesystem::path& folder);

private:
    void unlist() noexcept;
    std::string name_, path_;
    int slot_ = -1;  // in the signal handler's list, or -1 when not listed there
    int lock_ = -1;
    int error_ = 0;
    bool listed_ = false;
};

// Removes every temporary of the folder (with its journal and its "-names" folder) that no writer
// holds any more: a writer killed outright cannot remove its own. Those of live writers, this
// process's or another's, stay.
void remove_stale_temporaries(const std::filesystem::path& folder);

// Holds the stop signals (SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE) back, on every thread, while
// it lives: a signal that arrives meanwhile is noted and raised again once the last holder ends,
// and then takes its course (the temporaries are removed and the process ends). Tests false when a
// signal is already being acted on: the temporaries are going, so the caller gives up.
class Held_Stop_Signals {
public:
    Held_Stop_Signals();
    ~Held_Stop_Signals();
    Held_Stop_Signals(const Held_Stop_Signals&) = delete;
    Held_Stop_Signals& operator=(const Held_Stop_Signals&) = delete;
    explicit operator bool() const { return began_; }
    // Whether a stop signal has arrived since and waits to be raised again.
    static bool stop_waiting();

private:
    bool began_ = false;
};

// The output folder's lock, held while one set of result files takes its names or is removed, so
// that two runs writing into one folder never interleave the renames or removals of one sample's
// files. The lock file ".korvane.lock" is made for the occasion and removed again; its holder
// writes "<host>.<pid>" in it where it may. The lock is flock's on that file, which every user who
// may write into the folder can take, whoever made the file: a run of another user, or one killed
// outright (which leaves its file behind), never leaves the next one without the lock. It belongs
// to the open file description, so two threads meet at it as two processes do.
//
// Taken with the stop signals held: a stop that arrives while another run holds the lock ends the
// wait, and the set then gives up (stopped()). A wait longer than lock_notice_delay() is said once
// on standard error, naming the lock file and, where it can be told, its holder. A lock that
// cannot be had throws std::system_error naming the lock file and why (".korvane.lock" a folder,
// or a file this user may not open; over NFS, one it may only read), so that no set goes on
// unguarded. Two cases go on without the lock: a file system without locks at all, where no run
// can have one, and a folder where this user can make no lock file (missing, or not to be
// written): nothing a set does there could be interleaved, its own renames or removals fail.
class Folder_Lock {
public:
    explicit Folder_Lock(const std::filesystem::path& folder);
    ~Folder_Lock();
    Folder_Lock(const Folder_Lock&) = delete;
    Folder_Lock& operator=(const Folder_Lock&) = delete;
    bool stopped() const { return stopped_; }

private:
    std::string path_;
    int fd_ = -1;
    bool named_ = false;  // this run's id is written in the lock file
    bool stopped_ = false;
};

}  // namespace korvane::files
