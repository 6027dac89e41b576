// Result files are complete or absent: whatever a failed or killed writer leaves under a result
// name must be the bytes a clean run writes, and no temporary or journal may stay behind.
#include "engine/files/result_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <list>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/files/internal/hooks.h"
#include "engine/files/internal/temporaries.h"
#include "engine/files/result_set.h"
#include "engine/output/csv_output.h"
#include "engine/output/database_output.h"
#include "sqlitewrap/cppsqlite3.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using korvane::test::FileSizeLimit;
using korvane::test::read_file;
using korvane::test::TempDir;

// Enough rows that every file spans many blocks and takes a while to write.
struct Lists {
    std::vector<Chromatogram_Peak> peaks;
    std::vector<Chromatogram_Peak_Group> groups;
    std::vector<Chromatogram_Peak_Group_Compound> compounds;
    std::vector<Chromatogram_Peak_Group_Compound_Align> aligned;
    std::list<Mass_Trace> traces;

    explicit Lists(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const double x = static_cast<double>(i);
            std::vector<Data_Point> shape;
            for (std::uint32_t k = 0; k < 30; ++k) shape.push_back({k, x + 0.25 * k, 100.0 + x / 7.0, 1000.0 + k * x});
            Chromatogram_Peak_Group_Compound_Align a;
            a.Peak_shape = shape;
            a.EIC_ID = a.Peak_ID = a.Group_ID = a.Compound_ID = a.Align_ID = static_cast<std::uint32_t>(i);
            a.Apex_MZ = a.Compound_MolecularMass = 100.0 + x / 7.0;
            a.Apex_Retention_Time = a.Align_RT = x / 3.0;
            a.Apex_Intensity = a.Peak_Area = a.Peak_SNR = 1000.0 + x;
            a.Adduct_Annotation = "[M+H]+";
            a.SAMPLE_NAME = "S";
            aligned.push_back(a);
            compounds.emplace_back().Adduct_Annotation = a.Adduct_Annotation;
            groups.emplace_back().Group_ID = a.Group_ID;
            peaks.emplace_back();
            korvane::copy_peak_scalars(a, compounds.back());
            korvane::copy_peak_scalars(a, groups.back());
            korvane::copy_peak_scalars(a, peaks.back());
            compounds.back().Peak_shape = shape;
            traces.push_back({100.0 + x / 7.0, 30, 0, shape});
        }
    }
};

const std::vector<std::string> kNames = {
    "s_chromatograph_peaklist.csv", "s_grouped_chromatograph_peaklist.csv",
    "s_annotated_grouped_chromatograph_peaklist.csv", "s_annotated_grouped_chromatograph_peaklist.db",
    "aligned_annotated_grouped_chromatograph_peaklist.csv", "aligned_annotated_grouped_chromatograph_peaklist.aligndb"};

// Runs the six writers into dir, in the order a run does; returns each one's error text, "" when
// it succeeded.
std::vector<std::string> write_all(const Lists& l, const std::string& dir) {
    const std::function<void()> writers[] = {
        [&] { OutputChromatographPeaklist2CSVFile(l.peaks, dir, kNames[0]); },
        [&] { OutputGroupedChromatographPeaklist2CSVFile(l.groups, dir, kNames[1]); },
        [&] { OutputAnnotatedGroupedChromatographPeaklist2CSVFile(l.compounds, dir, kNames[2]); },
        [&] { OutputAnnotatedGroupedChromatographPeaklist2database(l.compounds, l.traces, dir, kNames[3]); },
        [&] { OutputAlignedAnnotatedGroupedChromatographPeaklist2CSVFile(l.aligned, dir, kNames[4]); },
        [&] { OutputAlignedAnnotatedGroupedChromatographPeaklist2database(l.aligned, dir, kNames[5]); },
    };
    std::vector<std::string> errors;
    for (const auto& write : writers) {
        try {
            write();
            errors.emplace_back();
        } catch (const std::exception& e) {
            errors.emplace_back(e.what());
        } catch (const CppSQLite3Exception& e) {
            errors.emplace_back(e.errorMessage());
        }
    }
    return errors;
}

std::map<std::string, std::string> files_in(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = read_file(e.path().string());
    return files;
}

// Every file left is a result name holding a clean run's bytes; nothing else is left.
void expect_only_complete_results(const std::string& dir, const std::map<std::string, std::string>& clean) {
    for (const auto& [name, bytes] : files_in(dir)) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(clean.count(name)) << "left behind";
        EXPECT_TRUE(bytes == clean.at(name)) << "differs from a clean run's file (" << bytes.size() << " bytes)";
    }
}

TEST(ResultFiles, AFullDiskFailsNamingTheFileAndLeavesOnlyCompleteFiles) {
    const Lists lists(400);
    TempDir clean_dir;
    for (const std::string& e : write_all(lists, clean_dir.str())) ASSERT_EQ(e, "");
    const auto clean = files_in(clean_dir.str());
    // Limits between and beyond the sizes of the files, so that each writer fails somewhere in
    // its middle (or at its first byte) while smaller files fit.
    for (rlim_t limit : {rlim_t{0}, rlim_t{100}, rlim_t{5000}, rlim_t{40000}, rlim_t{200000}, rlim_t{1500000}}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        TempDir dir;
        std::vector<std::string> errors;
        {
            FileSizeLimit full(limit);
            errors = write_all(lists, dir.str());
        }
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            SCOPED_TRACE(kNames[i]);
            const bool fits = clean.at(kNames[i]).size() <= limit;
            EXPECT_EQ(fs::exists(dir.file(kNames[i])), fits);
            if (fits) continue;
            EXPECT_NE(errors[i].find(dir.file(kNames[i]) + (i == 3 || i == 5 ? ": " : " (")), std::string::npos)
                << errors[i];
        }
        expect_only_complete_results(dir.str(), clean);
    }
}

// Whether dir shows writer k of write_all at work, with a temporary whose name ends so: each
// writer removes its earlier file first, so its result is the one missing while those before it
// are there.
bool writing(const fs::path& dir, std::size_t k, const std::string& ending) {
    bool temporary = false;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        temporary = temporary || e.path().filename().string().ends_with(ending);
    for (std::size_t j = 0; temporary && j <= k; ++j)
        if (fs::exists(dir / kNames[j]) == (j == k)) return false;
    return temporary;
}

// The writers run over and over in a child until the parent sees the temporary (or the journal)
// it waits for, and ends the child with a signal.
TEST(ResultFiles, AKilledWriterLeavesOnlyCompleteFiles) {
    const Lists lists(3000);
    TempDir clean_dir;
    for (const std::string& e : write_all(lists, clean_dir.str())) ASSERT_EQ(e, "");
    const auto clean = files_in(clean_dir.str());
    struct Case {
        const char* name;
        std::size_t writer;  // the parent waits for this writer's temporary ending so
        std::string ending;
        int signal_number;
    };
    const Case cases[] = {
        {"peak list being written", 0, ".tmp", SIGTERM},
        {"per-sample database in its transaction", 3, ".tmp-journal", SIGTERM},
        {"aligned database, interrupted from the terminal", 5, ".tmp", SIGINT},
        {"grouped peak list, the terminal's session lost", 1, ".tmp", SIGHUP},
        // Nothing runs on SIGKILL: the next run's writers in the folder clear what it left.
        {"per-sample database killed outright", 3, ".tmp-journal", SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) write_all(lists, dir.str());
        }
        bool seen = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!seen && std::chrono::steady_clock::now() < give_up) seen = writing(dir.path(), c.writer, c.ending);
        kill(child, c.signal_number);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(seen);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal_number) << status;
        if (c.signal_number == SIGKILL) {
            const auto left = files_in(dir.str());
            EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const auto& f) { return f.first.ends_with(".tmp"); }));
            for (const std::string& e : write_all(lists, dir.str())) EXPECT_EQ(e, "");
        }
        expect_only_complete_results(dir.str(), clean);
    }
}

// A writer in a child process that stops in its database's transaction, with its temporary and
// journal on disk, until go is written to; it exits 0 once its database is complete.
struct Stopped_Writer {
    pid_t pid = -1;
    int go = -1;
};

Stopped_Writer start_writer(const std::string& final_path) {
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        int status = 1;
        try {
            korvane::ResultFile file(final_path);
            CppSQLite3DB db;
            db.open(file.temporary_path().c_str());
            db.execDML("begin;");
            db.execDML("create table t(x);");
            db.execDML("insert into t values(1);");
            char c = 0;
            if (write(ready[1], "r", 1) == 1 && read(go[0], &c, 1) == 1) {
                db.execDML("commit;");
                db.close();
                status = file.commit() ? 1 : 0;
            }
        } catch (...) {
        }
        _exit(status);
    }
    close(ready[1]);
    close(go[0]);
    char c = 0;
    const bool stopped = read(ready[0], &c, 1) == 1;
    close(ready[0]);
    return {stopped ? pid : -1, go[1]};
}

std::set<std::string> hidden_files(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with(".")) names.insert(e.path().filename().string());
    return names;
}

// Two writers of one result in a folder: a live one keeps its temporary and journal through the
// other's clean-up and completes its database; those of a writer killed outright go.
TEST(ResultFiles, OnlyTemporariesNoLiveWriterHoldsAreRemoved) {
    TempDir dir;
    const std::string db = dir.file("a.db");
    const Stopped_Writer live = start_writer(db);
    ASSERT_GT(live.pid, 0);
    const std::set<std::string> live_files = hidden_files(dir.path());
    ASSERT_EQ(live_files.size(), 2u);
    const Stopped_Writer killed = start_writer(db);
    ASSERT_GT(killed.pid, 0);
    kill(killed.pid, SIGKILL);
    waitpid(killed.pid, nullptr, 0);
    close(killed.go);
    ASSERT_EQ(hidden_files(dir.path()).size(), 4u);

    EXPECT_EQ(korvane::write_whole_file(db, "written in between"), "");
    EXPECT_EQ(hidden_files(dir.path()), live_files);

    ASSERT_EQ(write(live.go, "g", 1), 1);
    close(live.go);
    int status = -1;
    waitpid(live.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(hidden_files(dir.path()).empty());
    CppSQLite3DB back;
    back.open(db.c_str());
    EXPECT_EQ(back.execScalar("select count(*) from t;"), 1);
}

}  // namespace


namespace stop_moments {

// The moment a child is stopped at, counted by a hook (renames or removals so far), and how.
int g_stop_at = 0;
int g_signal = SIGTERM;
void stop_after(std::size_t done) {
    if (static_cast<int>(done) == g_stop_at) raise(g_signal);
}

const std::vector<std::string> kSampleFiles = {
    "s_chromatograph_peaklist.csv", "s_grouped_chromatograph_peaklist.csv",
    "s_annotated_grouped_chromatograph_peaklist.csv", "s_annotated_grouped_chromatograph_peaklist.db"};

// Writes the four files in a set, stopped by signal_number before file before_file (4: the
// commit) or after rename after_rename, else once the set is committed. With signal_number 0 the
// set is left by an exception at the moment of the stop instead.
void write_set(const std::string& dir, int before_file, int after_rename, int signal_number) {
    g_stop_at = after_rename;
    g_signal = signal_number;
    korvane::files::set_rename_hook(signal_number != 0 ? stop_after : nullptr);
    const auto stop = [signal_number] {
        if (signal_number == 0) throw std::runtime_error("stopped");
        raise(signal_number);
    };
    korvane::Result_Set set(dir);
    const std::function<void()> writers[] = {
        [&] { OutputChromatographPeaklist2CSVFile({}, set.add(kSampleFiles[0])); },
        [&] { OutputGroupedChromatographPeaklist2CSVFile({}, set.add(kSampleFiles[1])); },
        [&] { OutputAnnotatedGroupedChromatographPeaklist2CSVFile({}, set.add(kSampleFiles[2])); },
        [&] { OutputAnnotatedGroupedChromatographPeaklist2database({}, {}, set.add(kSampleFiles[3])); },
    };
    for (int k = 0; k < 4; ++k) {
        if (k == before_file) stop();
        writers[k]();
    }
    if (before_file == 4) stop();
    if (set.commit()) _exit(3);
    if (signal_number != 0) raise(signal_number);
}

// A child that ends by the signal it is given, without a core file for SIGQUIT.
template <class Work>
int run_child_until_signal(Work work) {
    const pid_t child = fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        work();
        _exit(4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

std::map<std::string, std::string> earlier_set(const TempDir& dir) {
    std::map<std::string, std::string> earlier;
    for (std::size_t k = 0; k < kSampleFiles.size(); ++k) earlier[kSampleFiles[k]] = "earlier " + std::to_string(k);
    for (const auto& [name, bytes] : earlier) dir.write(name, bytes);
    return earlier;
}

}  // namespace stop_moments

// A sample's files take their names together: stopped at any moment, by any signal a terminal or
// a launcher sends, the folder holds all of the earlier run's files or all of the new ones, and no
// temporary.
TEST(ResultSets, AStoppedSetLeavesEveryFileOfOneRun) {
    using namespace stop_moments;
    struct Moment {
        const char* name;
        int before_file, after_rename, signal_number;  // 0: an error
        bool is_new;
    };
    const Moment moments[] = {
        {"SIGTERM before the first file", 0, 0, SIGTERM, false},
        {"SIGTERM after two files", 2, 0, SIGTERM, false},
        {"SIGINT with all written, before the commit", 4, 0, SIGINT, false},
        {"SIGTERM after the first rename", -1, 1, SIGTERM, true},
        {"SIGHUP after the third rename", -1, 3, SIGHUP, true},
        {"SIGQUIT after the first rename", -1, 1, SIGQUIT, true},
        {"SIGQUIT after the second rename", -1, 2, SIGQUIT, true},
        {"SIGTERM after the commit", -1, 0, SIGTERM, true},
        {"an error after two files", 2, 0, 0, false},
        {"an error before the commit", 4, 0, 0, false},
    };
    TempDir clean_dir;
    write_set(clean_dir.str(), -1, 0, 0);
    const std::map<std::string, std::string> clean = files_in(clean_dir.str());
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        TempDir dir;
        const std::map<std::string, std::string> earlier = earlier_set(dir);
        if (m.signal_number == 0)
            EXPECT_THROW(write_set(dir.str(), m.before_file, m.after_rename, 0), std::runtime_error);
        else
            EXPECT_EQ(run_child_until_signal([&] { write_set(dir.str(), m.before_file, m.after_rename, m.signal_number); }),
                      m.signal_number);
        EXPECT_TRUE(files_in(dir.str()) == (m.is_new ? clean : earlier));
    }
}

// An unreadable sample's earlier files go as one step: a stop between two removals takes effect
// after the last, so the set is never left in part.
TEST(ResultSets, AStopDuringARemovalLeavesNoPartOfTheSet) {
    using namespace stop_moments;
    const struct {
        int signal_number, after_removal;
    } rows[] = {{SIGTERM, 1}, {SIGINT, 2}, {SIGHUP, 3}, {SIGQUIT, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.signal_number) + " after removal " + std::to_string(row.after_removal));
        TempDir dir;
        earlier_set(dir);
        const int ended_by = run_child_until_signal([&] {
            g_stop_at = row.after_removal;
            g_signal = row.signal_number;
            korvane::files::set_removal_hook(stop_after);
            korvane::remove_result_set(dir.str(), kSampleFiles);
        });
        EXPECT_EQ(ended_by, row.signal_number);
        EXPECT_TRUE(files_in(dir.str()).empty());
    }
}

namespace interleaving {

int g_paused = -1, g_go = -1;
void pause_after_first_rename(std::size_t renamed) {
    char c = 0;
    if (renamed == 1 && (write(g_paused, "p", 1) != 1 || read(g_go, &c, 1) != 1)) _exit(5);
}
bool g_waited = false;
void let_the_first_go_on() {
    g_waited = true;
    if (write(g_go, "g", 1) != 1) ADD_FAILURE() << "could not resume the first run";
}

// Writes "<tag> <k>" as the set's four files and commits them.
std::error_code commit_set(const std::string& dir, const std::string& tag) {
    korvane::Result_Set set(dir);
    for (std::size_t k = 0; k < stop_moments::kSampleFiles.size(); ++k)
        std::ofstream(set.add(stop_moments::kSampleFiles[k]).temporary_path()) << tag << ' ' << k;
    return set.commit();
}

}  // namespace interleaving

// Two runs give one sample's names at once, as two runs with other settings into one folder do:
// the second waits for the first's whole set, so the folder ends with the later run's set, or
// with none when the later run removes it. The first run is held after its first rename.
TEST(ResultSets, TwoRunsNeverInterleaveTheirSets) {
    using namespace interleaving;
    for (const bool later_commits : {true, false}) {
        SCOPED_TRACE(later_commits ? "the later run commits" : "the later run removes");
        TempDir dir;
        stop_moments::earlier_set(dir);
        int paused[2], go[2];
        ASSERT_EQ(pipe(paused), 0);
        ASSERT_EQ(pipe(go), 0);
        const pid_t first = fork();
        ASSERT_GE(first, 0);
        if (first == 0) {
            g_paused = paused[1];
            g_go = go[0];
            korvane::files::set_rename_hook(pause_after_first_rename);
            _exit(commit_set(dir.str(), "first") ? 3 : 0);
        }
        char c = 0;
        ASSERT_EQ(read(paused[0], &c, 1), 1);
        g_go = go[1];
        g_waited = false;
        korvane::files::set_lock_wait_hook(let_the_first_go_on);
        if (later_commits)
            EXPECT_FALSE(commit_set(dir.str(), "later"));
        else
            EXPECT_TRUE(korvane::remove_result_set(dir.str(), stop_moments::kSampleFiles).failed.empty());
        korvane::files::set_lock_wait_hook(nullptr);
        EXPECT_TRUE(g_waited);
        if (!g_waited) let_the_first_go_on();  // so that what the first run does last shows
        int status = 0;
        waitpid(first, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        for (int fd : {paused[0], paused[1], go[0], go[1]}) close(fd);

        std::map<std::string, std::string> expected;
        if (later_commits)
            for (std::size_t k = 0; k < stop_moments::kSampleFiles.size(); ++k)
                expected[stop_moments::kSampleFiles[k]] = "later " + std::to_string(k);
        EXPECT_TRUE(files_in(dir.str()) == expected);
    }
}

// A stop that comes while another run holds the folder's lock ends the wait: the set gives up,
// its temporaries go, and the earlier files stay whole.
TEST(ResultSets, AStopWhileWaitingForTheFolderEndsTheWait) {
    using namespace interleaving;
    TempDir dir;
    const auto earlier = stop_moments::earlier_set(dir);
    int waiting[2];
    ASSERT_EQ(pipe(waiting), 0);
    std::map<std::string, std::string> held_by_other;
    {
        const korvane::files::Folder_Lock other(dir.path());
        held_by_other = files_in(dir.str());
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_go = waiting[1];
            korvane::files::set_lock_wait_hook([] {
                if (write(g_go, "w", 1) != 1) _exit(5);
            });
            _exit(commit_set(dir.str(), "stopped") ? 3 : 0);
        }
        char c = 0;
        ASSERT_EQ(read(waiting[0], &c, 1), 1);
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
        EXPECT_TRUE(files_in(dir.str()) == held_by_other);
    }
    close(waiting[0]);
    close(waiting[1]);
    EXPECT_TRUE(files_in(dir.str()) == earlier);
}

namespace lock_users {

constexpr uid_t kNobody = 65534;

// Runs work in a child process as user uid (with its group alike), with its standard error into
// err when that is given.
template <class Work>
pid_t start_as(uid_t uid, int err, Work work) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (err >= 0) dup2(err, STDERR_FILENO);
    if (uid != getuid() && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(7);
    work();
    _exit(0);
}

// What fd gives until `lines` newlines have come, its end, or `quiet_ms` without a byte.
std::string read_text(int fd, int lines, int quiet_ms) {
    std::string text;
    pollfd ready{fd, POLLIN, 0};
    for (char c = 0; lines > 0 && poll(&ready, 1, quiet_ms) == 1 && read(fd, &c, 1) == 1;) {
        text += c;
        lines -= c == '\n';
    }
    return text;
}

std::map<std::string, std::string> folder_state(const std::string& dir) {
    std::map<std::string, std::string> state;
    for (const auto& e : fs::directory_iterator(dir))
        state[e.path().filename().string()] = e.is_directory() ? "(a folder)" : read_file(e.path().string());
    return state;
}

}  // namespace lock_users

// The output folder's lock is every user's of the folder: a run of another user, or the lock file
// of a root run killed outright, makes a set wait (saying so once, naming the holder) rather than
// go on unguarded beside the holder's renames; a lock that cannot be had stops the set, naming
// it, before any file is named or removed. Rows of another user need root, as CI runs.
TEST(ResultSets, EveryUserOfTheFolderMeetsAtItsLock) {
    using namespace interleaving;
    using namespace lock_users;
    enum Before { kNothing, kLeft0644, kFolder };  // what is at ".korvane.lock" beforehand
    struct Row {
        const char* name;
        mode_t folder_mode;
        Before before;
        bool held;  // a run of this user holds the lock as the set comes
        bool other_user, removes;
    };
    const Row rows[] = {
        {"this user's other run holds it", 0755, kNothing, true, false, false},
        {"another user's run holds it", 0777, kNothing, true, true, false},
        {"a killed run's 0644 file, held again, in a sticky folder", 01777, kLeft0644, true, true, false},
        {"the lock file is a folder: another user's set", 0777, kFolder, false, true, false},
        {"the lock file is a folder: a removal", 0755, kFolder, false, false, true},
    };
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.other_user && getuid() != 0) {
            skipped = true;
            continue;
        }
        TempDir dir;
        const std::string out = dir.file("out"), lock = dir.file("out/.korvane.lock");
        fs::create_directory(out);
        ASSERT_EQ(chmod(out.c_str(), row.folder_mode), 0);
        // Another user may not rename over this user's files in a sticky folder.
        if (!(row.folder_mode & S_ISVTX))
            for (std::size_t k = 0; k < stop_moments::kSampleFiles.size(); ++k)
                std::ofstream(out + "/" + stop_moments::kSampleFiles[k]) << "earlier " << k;
        if (row.before == kLeft0644) {
            const int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(fchmod(fd, 0644), 0);
            close(fd);
        }
        if (row.before == kFolder) fs::create_directory(lock);
        const std::map<std::string, std::string> before = folder_state(out);

        int held[2], release[2];
        ASSERT_EQ(pipe(held), 0);
        ASSERT_EQ(pipe(release), 0);
        pid_t holder = -1;
        char c = 0;
        if (row.held) {
            holder = start_as(getuid(), -1, [&] {
                const korvane::files::Folder_Lock taken(out);
                char r = 0;
                if (write(held[1], "h", 1) != 1 || read(release[0], &r, 1) != 1) _exit(5);
            });
            ASSERT_EQ(read(held[0], &c, 1), 1);
        }
        // Made after the holder, which would otherwise keep their write ends open.
        int waited[2], err[2];
        ASSERT_EQ(pipe(waited), 0);
        ASSERT_EQ(pipe(err), 0);
        const pid_t set = start_as(row.other_user ? kNobody : getuid(), err[1], [&] {
            g_go = waited[1];
            korvane::files::set_lock_wait_hook([] {
                if (write(g_go, "w", 1) != 1) _exit(5);
            });
            korvane::files::set_lock_notice_delay(std::chrono::milliseconds(0));
            try {
                const bool done = row.removes ? korvane::remove_result_set(out, stop_moments::kSampleFiles).failed.empty()
                                              : !commit_set(out, "set");
                _exit(done ? 0 : 3);
            } catch (const std::system_error& e) {
                std::cerr << e.what() + std::string("\n") << std::flush;
                _exit(e.code().value() == EISDIR ? 6 : 4);
            }
        });
        close(waited[1]);
        close(err[1]);
        std::string said;
        if (row.held) {
            EXPECT_EQ(read(waited[0], &c, 1), 1) << "the set did not wait";
            // A set that waits without a word would keep the line from coming: given up after
            // 20 s. A second line would come within the wait's next steps, a few ms apart.
            said = read_text(err[0], 1, 20000);
            said += read_text(err[0], 1, 100);
            EXPECT_EQ(write(release[1], "r", 1), 1);
            int status = 0;
            waitpid(holder, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        int status = 0;
        waitpid(set, &status, 0);
        said += read_text(err[0], 100, 20000);
        for (int fd : {held[0], held[1], release[0], release[1], waited[0], err[0]}) close(fd);

        if (row.held) {
            const std::string waiting = "Waiting for the output folder's lock " + lock + ", held by another run (",
                              holder_id = "." + std::to_string(holder) + ")\n";
            EXPECT_TRUE(said.starts_with(waiting) && said.ends_with(holder_id) &&
                        std::count(said.begin(), said.end(), '\n') == 1)
                << said;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            std::map<std::string, std::string> expected;
            for (std::size_t k = 0; k < stop_moments::kSampleFiles.size(); ++k)
                expected[stop_moments::kSampleFiles[k]] = "set " + std::to_string(k);
            EXPECT_TRUE(folder_state(out) == expected);
        } else {
            EXPECT_EQ(said, "The output folder's lock " + lock + " could not be taken: Is a directory\n");
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status;
            EXPECT_TRUE(folder_state(out) == before);
        }
    }
    if (skipped) GTEST_SKIP() << "rows of another user need root";
}
