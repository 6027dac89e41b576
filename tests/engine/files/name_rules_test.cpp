// Which samples may have their result files in the output folder: the names the rules allow, and
// the folder's own answer to which names are one file and which it cannot hold.
#include "engine/files/name_rules.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/files/internal/hooks.h"
#include "engine/files/name_clash.h"
#include "engine/files/result_names.h"
#include "tests/support/exfat_mount.h"
#include "tests/support/temp_dir.h"

namespace korvane {
void PrintTo(const Name_Claim& c, std::ostream* out) {
    *out << (c.clash == kNoClash ? std::string("free") : "clash with " + std::to_string(c.clash))
         << (c.unholdable.empty() ? "" : ", cannot hold " + c.unholdable);
}
}  // namespace korvane

namespace {

namespace fs = std::filesystem;
using korvane::test::TempDir;
using Claims = std::vector<std::vector<std::string>>;
constexpr std::size_t N = korvane::kNoClash;

TEST(ResultNames, SampleNameIsTheFileNameUpToItsLastDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"ko15.CDF", "ko15"}, {"a.b.CDF", "a.b"}, {"README", "README"}, {".CDF", ""}, {"x.", "x"}, {"", ""},
    };
    for (const auto& [file, name] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(extract_sample_name(file), name);
    }
}

// A job-file name is a file of the data folder, never a path out of it.
TEST(ResultNames, OnlyPlainFileNamesAreSamples) {
    const std::pair<std::string, bool> cases[] = {
        {"ko15.CDF", true},  {"..a.CDF", true},   {"a..CDF", true},  {"...", true},   {"a\\..\\b.CDF", true},
        {".", false},        {"..", false},       {"../v/s.CDF", false}, {"/abs.CDF", false}, {"a/", false},
        {std::string("a\0/x", 4), false},
    };
    for (const auto& [name, plain] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(korvane::unsafe_file_name_reason(name), plain ? "" : "not a file name of the data folder");
    }
}

// A sample whose results would take the name of an earlier sample's or of the aligned results is
// refused, naming whose; the first in list order keeps its names, and a refused sample takes none.
// Which names are one file is the output folder's to say: on exFAT, which folds the case of
// Unicode letters too, GA.CDF and ga.CDF, Äb.CDF and äb.CDF would write one set of files. A name
// the folder cannot hold refuses that sample alone.
TEST(ResultNames, NoSampleReplacesAnotherResult) {
    const std::string of_ga = "its result files would replace those of ga.CDF";
    const std::string aligned = "its result files would replace the aligned results";
    struct Row {
        const char* name;
        std::vector<std::string> files, conflicts;
        bool on_exfat = false;
    };
    const std::vector<Row> rows = {
        {"distinct names", {"ga.CDF", "gb.CDF", "ga.b.CDF"}, {"", "", ""}},
        {"the same name", {"ga.CDF", "ga.cdf", "ga"}, {"", of_ga, of_ga}},
        {"grouped list is a peak list", {"ga.CDF", "ga_grouped.CDF"}, {"", of_ga}},
        {"annotated list is a peak list", {"ga.CDF", "ga_annotated_grouped.CDF"}, {"", of_ga}},
        {"annotated list is a grouped list", {"ga.CDF", "ga_annotated.CDF"}, {"", of_ga}},
        {"the job file's order decides", {"ga_grouped.CDF", "ga.CDF"},
         {"", "its result files would replace those of ga_grouped.CDF"}},
        {"a refused sample takes no names", {"ga.CDF", "ga_grouped.CDF", "ga_grouped_grouped.CDF"}, {"", of_ga, ""}},
        {"the aligned CSV keeps its name, also before any sample", {"aligned_annotated_grouped.CDF", "x.CDF"},
         {aligned, ""}},
        {"a name out of the folder", {"../ga.CDF", "ga.CDF"}, {"not a file name of the data folder", ""}},
        {"case tells names apart", {"GA.CDF", "ga.CDF", "ALIGNED_annotated_grouped.CDF", "Äb.CDF", "äb.CDF"},
         {"", "", "", "", ""}},
        {"a folder that folds case", {"GA.CDF", "ga.CDF", "Ga_Grouped.CDF", "gb.CDF"},
         {"", "its result files would replace those of GA.CDF", "its result files would replace those of GA.CDF", ""},
         true},
        {"a folder that folds Unicode case", {"Äb.CDF", "äb.CDF", "öb.CDF"},
         {"", "its result files would replace those of Äb.CDF", ""}, true},
        {"a folder that folds case, the aligned names", {"ALIGNED_annotated_grouped.CDF"}, {aligned}, true},
        {"a name the folder cannot hold", {"a:b.CDF", "ab.CDF"},
         {"the output folder cannot hold a file named a:b_chromatograph_peaklist.csv", ""}, true},
    };
    const TempDir scratch;  // one per test: the plain folders and the exFAT mount lie inside it
    const korvane::test::Exfat_Mount exfat(scratch);
    bool skipped = false;
    int plain_folders = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.on_exfat && !exfat.mounted()) {
            skipped = true;
            continue;
        }
        const std::string folder = row.on_exfat ? exfat.point() : scratch.file("plain" + std::to_string(++plain_folders));
        fs::create_directories(folder);
        EXPECT_EQ(korvane::find_result_name_conflicts(row.files, folder), row.conflicts);
        EXPECT_TRUE(fs::is_empty(folder));
    }
    if (skipped) GTEST_SKIP() << korvane::test::Exfat_Mount::kMissing;
}

korvane::Name_Claim clash_with(std::size_t earlier) { return {earlier, ""}; }
korvane::Name_Claim cannot_hold(std::string name) { return {N, std::move(name)}; }

// Which result names are one file is the folder's to say: byte for byte on an ordinary folder, by
// its own case rules (Unicode ones too) on exFAT. A claim that clashes, or holds a name the folder
// cannot hold, takes none of its names, and the probe leaves nothing in the folder.
TEST(ResultNames, WhichNamesAreOneFileIsAskedOfTheFolder) {
    const TempDir scratch;
    const korvane::test::Exfat_Mount exfat(scratch);
    const std::string plain = scratch.file("plain");
    const korvane::Name_Claim free;
    const std::string too_long(300, 'x');
    // Enough names that they spread over many of the probe's folders: the late one still finds
    // its early twin.
    Claims many;
    std::vector<korvane::Name_Claim> many_answers;
    for (int i = 0; i < 300; ++i) {
        many.push_back({std::string("N") + std::to_string(i) + "-x.csv", std::string("S") + std::to_string(i) + "é.csv"});
        many_answers.push_back(free);
    }
    many.push_back({"n7-X.csv"});
    many.push_back({"s9É.csv"});
    many_answers.push_back(clash_with(7));
    many_answers.push_back(clash_with(9));
    struct Row {
        const char* name;
        bool on_exfat;
        Claims claims;
        std::vector<korvane::Name_Claim> answers;
    };
    const Row rows[] = {
        {"identical names", false, {{"a.csv"}, {"b.csv"}, {"a.csv"}}, {free, free, clash_with(0)}},
        {"case tells names apart", false, {{"GA.csv"}, {"ga.csv"}, {"Äb.csv"}, {"äb.csv"}}, {free, free, free, free}},
        {"a name too long", false, {{"a", too_long}, {"a"}}, {cannot_hold(too_long), free}},
        {"ASCII case folds", true, {{"GA.csv"}, {"x.csv", "ga.csv"}, {"x.csv"}}, {free, clash_with(0), free}},
        {"Unicode case folds", true, {{"Äb.csv"}, {"äb.csv"}, {"ÄB.csv"}, {"öb.csv"}},
         {free, clash_with(0), clash_with(0), free}},
        {"a clashing claim takes none of its names", true, {{"a", "b"}, {"c", "B"}, {"C"}}, {free, clash_with(0), free}},
        {"a character the folder refuses", true, {{"a", "b:c"}, {"a"}, {"b"}}, {cannot_hold("b:c"), free, free}},
        {"many names", true, many, many_answers},
    };
    bool skipped = false;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.on_exfat && !exfat.mounted()) {
            skipped = true;
            continue;
        }
        const std::string folder = row.on_exfat ? exfat.point() : plain;
        fs::create_directories(folder);
        EXPECT_EQ(korvane::find_name_clashes(folder, row.claims), row.answers);
        EXPECT_TRUE(fs::is_empty(folder));
    }
    // A folder that cannot be asked compares names byte for byte.
    EXPECT_EQ(korvane::find_name_clashes(plain + "/absent", {{"a"}, {"A"}, {"a"}}),
              (std::vector<korvane::Name_Claim>{free, free, clash_with(0)}));
    if (skipped) GTEST_SKIP() << korvane::test::Exfat_Mount::kMissing;
}

// What the child reports when asked of a folder nothing can be made in: the error's text, or "".
std::string asked_as_another_user(const std::string& folder, bool drop_to_nobody) {
    int report[2];
    if (pipe(report) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        std::string text;
        if (drop_to_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        try {
            korvane::find_result_name_conflicts({"a.CDF"}, folder);
        } catch (const std::system_error& e) {
            text = e.what();
        }
        if (write(report[1], text.data(), text.size()) < 0) _exit(3);
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child failed";
}

// A folder no result can be written into is said before any work, naming it and why.
TEST(ResultNames, AFolderNothingCanBeMadeInIsSaidAtOnce) {
    const TempDir scratch;
    const bool root = geteuid() == 0;
    const std::string locked = scratch.file("locked");
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Root may write anywhere: the folder is asked as another user.
    EXPECT_EQ(asked_as_another_user(locked, root), "Output folder " + locked + " cannot be written: Permission denied");

    const std::string read_only = scratch.file("read-only");
    fs::create_directories(read_only);
    if (!root || mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
        GTEST_SKIP() << "no read-only file system here (mounting one needs root)";
    EXPECT_EQ(asked_as_another_user(read_only, false),
              "Output folder " + read_only + " cannot be written: Read-only file system");
    EXPECT_EQ(umount(read_only.c_str()), 0);
}

int g_kill_at = 0;
void kill_at(std::size_t step) {
    if (static_cast<int>(step) == g_kill_at) raise(SIGKILL);
}

// A run killed outright at any step of asking its output folder leaves what it made there, and
// nothing outside; the next run that asks clears it.
TEST(ResultNames, AProbeKilledAtAnyStepIsClearedByTheNext) {
    const Claims claims = {{"a.csv", "b.csv"}, {"c.csv", "a.csv"}, {"d.csv", "e.csv"}};
    const std::vector<korvane::Name_Claim> answers = {{}, clash_with(0), {}};
    // 5 names created, c.csv taken back when a.csv clashes, the other 4 removed at the end.
    for (int step = 1; step <= 10; ++step) {
        SCOPED_TRACE("killed after step " + std::to_string(step));
        TempDir dir;
        const std::string out = dir.file("out");
        fs::create_directories(out);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_kill_at = step;
            korvane::files::set_probe_hook(kill_at);
            korvane::find_name_clashes(out, claims);
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_FALSE(fs::is_empty(out));
        EXPECT_EQ(korvane::find_name_clashes(out, claims), answers);
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

int g_stop_at = 0, g_steps_fd = -1;
void stop_at(std::size_t step) {
    const int n = static_cast<int>(step);
    if (write(g_steps_fd, &n, sizeof n) != sizeof n) _exit(4);
    if (n == g_stop_at) raise(g_stop_at % 2 ? SIGTERM : SIGINT);
}

// A stop while the folder is asked ends the asking at once: the names made so far are removed,
// no more are made, and the signal then ends the process as it would have.
TEST(ResultNames, AStopWhileAskingEndsItAtOnceAndLeavesNothing) {
    // Few enough names for one of the probe's folders, which one thread asks in turn.
    Claims claims;
    for (int i = 0; i < 15; ++i) claims.push_back({std::string("s") + std::to_string(i) + ".csv", std::string("t") + std::to_string(i) + ".csv"});
    for (const int stop : {1, 2, 7}) {
        SCOPED_TRACE("stopped at step " + std::to_string(stop));
        TempDir dir;
        const std::string out = dir.file("out");
        fs::create_directories(out);
        int steps[2];
        ASSERT_EQ(pipe(steps), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(steps[0]);
            g_stop_at = stop;
            g_steps_fd = steps[1];
            korvane::files::set_probe_hook(stop_at);
            korvane::find_name_clashes(out, claims);
            _exit(0);
        }
        close(steps[1]);
        int last = 0, n = 0;
        while (read(steps[0], &n, sizeof n) == sizeof n) last = n;
        close(steps[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == (stop % 2 ? SIGTERM : SIGINT)) << status;
        // The names made up to the stop, each removed once; not the 30 names of the claims.
        EXPECT_EQ(last, 2 * stop);
        EXPECT_TRUE(fs::is_empty(out));
    }
}

}  // namespace
