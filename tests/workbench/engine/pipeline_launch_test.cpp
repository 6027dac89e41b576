#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/workbench/engine/facade_test_support.h"
#include "workbench/engine/korvane_engine.h"
#include "workbench/engine/pipeline_launch.h"
#include "workbench/engine/platform_hooks.h"

namespace fs = std::filesystem;
using korvane::test::lines_of;
using korvane::test::read_file;
using korvane::test::TempDir;
using testing::HasSubstr;

namespace {

using Message = std::pair<std::string, std::string>;  // text, caption

// Records the warnings instead of showing them; restores the defaults afterwards.
class Launch : public testing::Test {
protected:
    void SetUp() override {
        korvane::wb::set_message_box_handler(
            [this](const std::string& text, const std::string& caption) { messages_.emplace_back(text, caption); });
    }
    void TearDown() override {
        korvane::wb::set_message_box_handler({});
        korvane::wb::set_launcher_programs("mpiexec", "");
    }

    // An executable shell script standing in for the launcher.
    std::string script(const std::string& name, const std::string& body) const {
        const std::string path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    TempDir dir_;
    std::vector<Message> messages_;
};

const Message kRunFailed{"MPI Run Failed", "Warning"};

TEST_F(Launch, LauncherGetsTheArgumentVectorUnquoted) {
    const std::string args_file = dir_.file("args.txt");
    korvane::wb::set_launcher_programs(script("launcher.sh", "for a in \"$@\"; do echo \"$a\"; done > '" + args_file + "'"),
                                       "/opt/k/KORVANE_Pipeline");
    CKORVANE_Engine e;
    e.Config_Engine("/cfg with blank", "/data \"quoted\"", "ignored.CDF", "/data \"quoted\"/Result");
    e.Parallel_Pipeline({"a.CDF"}, {1}, 3);
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(lines_of(read_file(args_file)),
              (std::vector<std::string>{"-np", "3", "/opt/k/KORVANE_Pipeline", "-c", "/cfg with blank", "-d",
                                        "/data \"quoted\"", "-o", "/data \"quoted\"/Result", "-x",
                                        "Job_Run_Config.csv"}));

    // A run on its own folders neither reads nor writes the members the window sets meanwhile.
    korvane::wb::Pipeline_Launch launch;
    e.Parallel_Pipeline(korvane::wb::Run_Folders{"/c", "/d", "/o"}, 2, launch);
    EXPECT_EQ(lines_of(read_file(args_file)),
              (std::vector<std::string>{"-np", "2", "/opt/k/KORVANE_Pipeline", "-c", "/c", "-d", "/d", "-o", "/o",
                                        "-x", "Job_Run_Config.csv"}));
    EXPECT_EQ(e.config_file_path + e.data_file_path + e.data_file_Name + e.output_path,
              "/cfg with blank/data \"quoted\"ignored.CDF/data \"quoted\"/Result");
}

// The launcher's output reaches this program's standard output as it is, and its summary line of
// skipped samples reaches the run's outcome.
TEST_F(Launch, OutputIsPassedOnAndTheSkippedSamplesNoted) {
    korvane::wb::set_launcher_programs(
        script("talker.sh", "printf 'Begin to process for File a.CDF\\n'\n"
                            "printf 'Skipped 1 of 2 samples: bad.CDF (not a netCDF file)\\r\\n'\n"
                            "printf 'no line end'"),
        "KORVANE_Pipeline");
    CKORVANE_Engine e;
    e.last_run.skipped.push_back({"stale.CDF", "from an earlier run"});
    testing::internal::CaptureStdout();
    e.Parallel_Pipeline({}, {}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Begin to process for File a.CDF\nSkipped 1 of 2 samples: bad.CDF (not a netCDF file)\r\nno line end");
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(e.last_run.total, 2u);
    ASSERT_EQ(e.last_run.skipped.size(), 1u);
    EXPECT_EQ(e.last_run.skipped[0].file, "bad.CDF");
    EXPECT_EQ(e.last_run.skipped[0].reason, "not a netCDF file");
}

TEST_F(Launch, MissingLauncherIsReported) {
    korvane::wb::set_launcher_programs(dir_.file("no-such-mpiexec"), "KORVANE_Pipeline");
    CKORVANE_Engine e;
    testing::internal::CaptureStdout();
    e.Parallel_Pipeline({}, {}, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: CreateProcess failed!");
    EXPECT_EQ(messages_, std::vector<Message>{kRunFailed});
    EXPECT_TRUE(e.last_run.failed);
    EXPECT_EQ(e.last_run.failure, "could not start " + dir_.file("no-such-mpiexec") + ": No such file or directory");
}

// A failed run is reported, and what stopped it is taken from the launcher's standard error (which
// is passed on as it is): the console pipeline's own error line first, else the launcher's first
// paragraph; the lines of skipped samples are no failure. When a process died, the launcher's
// account of which one and how comes ahead of its boilerplate, and after the pipeline's own error;
// the boilerplate ("Primary job terminated normally, ...") used to be all a dead process left.
// Those texts as Open MPI 4.1.4 wrote them here: KORVANE_Pipeline's rank 0 killed by SIGKILL; a
// test program's rank 0 raising SIGSEGV, calling exit(3), leaving without MPI_Finalize.
TEST_F(Launch, LauncherThatFailsIsReportedNotPassedAsDone) {
    const std::string pipeline_error =
        "Sample file could not be read, skipped: /d/bad.CDF: not a netCDF file\n"
        "KORVANE_Pipeline: error in process 1: Parameter file /c/config_para.csv: no line for Para_Min_EIC\n"
        "KORVANE_Pipeline: error in process 0: Parameter file /c/config_para.csv: no line for Para_Min_EIC\n"
        "-----\nMPI_ABORT was invoked on rank 0\n";
    const std::string launcher_error =
        "-----\nThere are not enough slots available in the system to satisfy the 16\n"
        "slots that were requested by the application:\n\n  KORVANE_Pipeline\n\nEither request fewer slots\n";
    const std::string rule = "------------------------------------------------------------\n";
    const std::string boilerplate = rule +
                                    "Primary job  terminated normally, but 1 process returned\n"
                                    "a non-zero exit code. Per user-direction, the job has been aborted.\n" +
                                    rule;
    const std::string primary_job =
        " Primary job terminated normally, but 1 process returned a non-zero exit code. Per user-direction, the job "
        "has been aborted.";
    const auto noticed = [&](const char* rank, const char* how) {
        return rule + "mpiexec noticed that process rank " + rank + " with PID 0 on node vm exited on signal " + how +
               ".\n" + rule;
    };
    const std::string killed = boilerplate + noticed("0", "9 (Killed)");
    const std::string crashed = "[vm:09180] *** Process received signal ***\n[vm:09180] Signal: Segmentation fault "
                                "(11)\n[vm:09180] *** End of error message ***\n" +
                                boilerplate + noticed("0", "11 (Segmentation fault)");
    const std::string exited = boilerplate + rule +
                               "mpiexec detected that one or more processes exited with non-zero status, thus "
                               "causing\nthe job to be terminated. The first process to do so was:\n\n"
                               "  Process name: [[18559,1],0]\n  Exit code:    3\n" +
                               rule;
    const std::string improper = rule +
                                 "mpiexec has exited due to process rank 0 with PID 0 on\nnode vm exiting improperly. "
                                 "There are three reasons this could occur:\n\n1. this process did not call "
                                 "\"init\" before exiting\n" +
                                 rule;
    const std::string error_then_killed =
        "KORVANE_Pipeline: error in process 0: could not write /o/s0.db\n" + boilerplate + noticed("1", "9 (Killed)");
    // A stand-in launcher that says what a launcher said and ends with its status.
    const auto saying = [this](const char* name, const std::string& said, int status) {
        return script(name, "printf '%b' '" + said + "' >&2\nexit " + std::to_string(status));
    };
    struct Case {
        const char* name;
        std::string launcher;
        std::string line;
        std::string error_output;
        std::string failure;
    };
    const Case cases[] = {
        {"/bin/false", "/bin/false", "ERROR: MPI run ended with exit status 1\n", "", ""},
        {"exit 3", script("exit3.sh", "exit 3"), "ERROR: MPI run ended with exit status 3\n", "", ""},
        {"killed", script("killed.sh", "kill -9 $$"), "ERROR: MPI run ended by signal 9\n", "", ""},
        {"pipeline error", script("pipeline.sh", "printf '%b' '" + pipeline_error + "' >&2\nexit 1"),
         "ERROR: MPI run ended with exit status 1\n", pipeline_error,
         "Parameter file /c/config_para.csv: no line for Para_Min_EIC"},
        {"launcher error", script("slots.sh", "printf '%b' '" + launcher_error + "' >&2\nexit 1"),
         "ERROR: MPI run ended with exit status 1\n", launcher_error,
         "There are not enough slots available in the system to satisfy the 16 slots that were requested by the "
         "application:"},
        {"rank 0 killed", saying("rank_killed.sh", killed, 137), "ERROR: MPI run ended with exit status 137\n", killed,
         "mpiexec noticed that process rank 0 with PID 0 on node vm exited on signal 9 (Killed)." + primary_job},
        {"rank 0 crashed after its backtrace", saying("rank_crashed.sh", crashed, 139),
         "ERROR: MPI run ended with exit status 139\n", crashed,
         "mpiexec noticed that process rank 0 with PID 0 on node vm exited on signal 11 (Segmentation fault)." +
             primary_job},
        {"rank 0 exited with 3", saying("rank_exited.sh", exited, 3), "ERROR: MPI run ended with exit status 3\n",
         exited,
         "mpiexec detected that one or more processes exited with non-zero status, thus causing the job to be "
         "terminated. The first process to do so was: Process name: [[18559,1],0] Exit code: 3." +
             primary_job},
        {"rank 0 left without finalising", saying("rank_improper.sh", improper, 1),
         "ERROR: MPI run ended with exit status 1\n", improper,
         "mpiexec has exited due to process rank 0 with PID 0 on node vm exiting improperly."},
        {"the pipeline's error, then rank 1 killed", saying("error_killed.sh", error_then_killed, 137),
         "ERROR: MPI run ended with exit status 137\n", error_then_killed,
         "could not write /o/s0.db. mpiexec noticed that process rank 1 with PID 0 on node vm exited on signal 9 "
         "(Killed)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages_.clear();
        korvane::wb::set_launcher_programs(c.launcher, "KORVANE_Pipeline");
        CKORVANE_Engine e;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        e.Parallel_Pipeline({}, {}, 2);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error_output);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(messages_, std::vector<Message>{kRunFailed});
        EXPECT_TRUE(e.last_run.failed);
        EXPECT_FALSE(e.last_run.stopped);
        EXPECT_EQ(e.last_run.failure, c.failure);
    }
}

// Every run has a launch of its own: a stop reaches that launch's launcher and no other, and a
// launch stopped on purpose is no failure. A stop before the start keeps the launcher from starting.
TEST_F(Launch, AStopReachesItsOwnLaunchOnly) {
    // Each stand-in says it has started, in a file named by its argument, then waits to be ended.
    const std::string sleeper = script("sleeper.sh", "touch '" + dir_.file("started.") + "'\"$1\"\nexec sleep 60");
    const auto started = [this](const char* name) { return fs::exists(dir_.file(std::string("started.") + name)); };
    korvane::wb::Pipeline_Launch a, b, early;
    korvane::wb::Run_Outcome ended_a, ended_b;
    testing::internal::CaptureStdout();
    std::thread run_a([&] { ended_a = a.run({sleeper, "a"}); });
    std::thread run_b([&] { ended_b = b.run({sleeper, "b"}); });
    for (int i = 0; i < 3000 && !(started("a") && started("b")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(started("a") && started("b"));
    EXPECT_TRUE(a.stop(SIGTERM));
    run_a.join();
    // b's launcher still runs: it ends by this SIGKILL, not by a's SIGTERM.
    EXPECT_TRUE(b.stop(SIGKILL));
    run_b.join();
    EXPECT_FALSE(a.stop());
    EXPECT_FALSE(early.stop());
    const korvane::wb::Run_Outcome ended_early = early.run({sleeper, "early"});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: MPI run ended by signal 15\nERROR: MPI run ended by signal 9\n");
    EXPECT_FALSE(started("early"));
    const struct {
        const char* name;
        const korvane::wb::Run_Outcome& outcome;
    } rows[] = {{"a", ended_a}, {"b", ended_b}, {"early", ended_early}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(row.outcome.stopped);
        EXPECT_FALSE(row.outcome.failed);
        EXPECT_EQ(row.outcome.failure, "");
    }
}

TEST_F(Launch, DefaultPipelineSitsBesideThisProgram) {
    korvane::wb::set_launcher_programs("mpiexec", "");
    const auto [launcher, pipeline] = korvane::wb::launcher_programs();
    EXPECT_EQ(launcher, "mpiexec");
    EXPECT_EQ(fs::path(pipeline), fs::read_symlink("/proc/self/exe").parent_path() / "KORVANE_Pipeline");
}

// The real thing: mpiexec from PATH starts KORVANE_Pipeline on two processes with the job file the
// facade wrote; the samples' files and the aligned files of the flagged samples appear.
TEST_F(Launch, MpiexecRunsThePipelineOnTheJobFile) {
    const fs::path data = dir_.path() / "data";
    const fs::path out = data / "Result";
    fs::create_directories(out);
    korvane::test::write_example_config(dir_.path() / "config");
    const std::vector<std::string> files = {"s0.CDF", "s1.CDF", "s2.CDF"};
    for (std::size_t k = 0; k < files.size(); ++k) korvane::test::write_small_sample(data / files[k], 50 + k);
    korvane::test::write_small_sample(data / "not_selected.CDF", 60);

    korvane::wb::set_launcher_programs("mpiexec", KORVANE_PIPELINE_EXE);
    CKORVANE_Engine e;
    e.Config_Engine((dir_.path() / "config").string(), data.string(), "", out.string());
    e.Save_Run_Config_Parameter(files, {1, 0, 1}, 0, 2);
    progressValue = 0.0;
    e.Parallel_Pipeline(files, {1, 0, 1}, 2);

    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(progressValue.load(), 0.0);
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string name = f.substr(0, f.find('.'));
        EXPECT_TRUE(fs::exists(out / (name + "_chromatograph_peaklist.csv")));
        EXPECT_TRUE(fs::exists(out / (name + "_annotated_grouped_chromatograph_peaklist.db")));
    }
    EXPECT_FALSE(fs::exists(out / "not_selected_chromatograph_peaklist.csv"));
    EXPECT_TRUE(fs::exists(out / "aligned_annotated_grouped_chromatograph_peaklist.aligndb"));

    // Rows of the flagged samples only: SAMPLE_ID 0 and 2.
    const std::string aligned_csv = read_file((out / "aligned_annotated_grouped_chromatograph_peaklist.csv").string());
    EXPECT_THAT(aligned_csv, HasSubstr(",s0,"));
    EXPECT_THAT(aligned_csv, HasSubstr(",s2,"));
    EXPECT_THAT(aligned_csv, testing::Not(HasSubstr(",s1,")));
}

// The real pipeline's error on a broken configuration reaches the run's outcome: file and key.
TEST_F(Launch, MpiexecRunOnABrokenConfigurationSaysWhy) {
    const fs::path data = dir_.path() / "data", config = dir_.path() / "config";
    fs::create_directories(data / "Result");
    korvane::test::write_example_config(config);
    const std::string para = read_file((config / "config_para.csv").string());
    const std::size_t line = para.find("Para_Min_EIC,");
    ASSERT_NE(line, std::string::npos);
    dir_.write("config/config_para.csv", para.substr(0, line) + para.substr(para.find('\n', line) + 1));
    korvane::test::write_small_sample(data / "s0.CDF", 50);

    korvane::wb::set_launcher_programs("mpiexec", KORVANE_PIPELINE_EXE);
    CKORVANE_Engine e;
    e.Config_Engine(config.string(), data.string(), "", (data / "Result").string());
    e.Save_Run_Config_Parameter({"s0.CDF"}, {1}, 0, 2);
    testing::internal::CaptureStderr();
    e.Parallel_Pipeline({"s0.CDF"}, {1}, 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages_, std::vector<Message>{kRunFailed});
    EXPECT_THAT(e.last_run.failure, HasSubstr((config / "config_para.csv").string()));
    EXPECT_THAT(e.last_run.failure, HasSubstr("Para_Min_EIC"));
}


}  // namespace
