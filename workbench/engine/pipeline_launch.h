// Starting the console pipeline under the MPI launcher and waiting for it.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <mutex>
#include <string>
#include <vector>

#include "workbench/engine/run_outcome.h"

namespace korvane::wb {

// The launcher's argument vector: {launcher, "-np", CPU_NUM, pipeline, "-c", config, "-d", data,
// "-o", output, "-x", "Job_Run_Config.csv"}. Passed as a vector, so folders need no quoting.
std::vector<std::string> launch_arguments(const std::string& launcher, const std::string& pipeline, int CPU_NUM,
                                          const std::string& config_file_path, const std::string& data_file_path,
                                          const std::string& output_path);

// One start of the launcher: its process while it runs, whether it was stopped on purpose, and how
// it ended. Each run has a launch of its own, so a stop meant for one run never reaches the
// launcher of another, nor a process this program did not start.
class Pipeline_Launch {
public:
    Pipeline_Launch() = default;
    Pipeline_Launch(const Pipeline_Launch&) = delete;
    Pipeline_Launch& operator=(const Pipeline_Launch&) = delete;

    // Starts argv[0] (found on PATH) with argv, inheriting this process's environment, and waits
    // until it ends; once per launch. Its standard output and standard error are passed on to this
    // process's as they come. The outcome names the samples its summary line skipped. It is failed
    // when the launcher could not be started ("ERROR: CreateProcess failed!" on standard output,
    // failure "could not start <argv[0]>: <reason>") or ended with a non-zero status or by a
    // signal (said on standard output; failure is what its standard error said stopped it, see
    // Failure_Reader). A launcher that stop reached is stopped instead, no failure: it was ended on
    // purpose. A launch stopped before it started starts nothing.
    Run_Outcome run(const std::vector<std::string>& argv);

    // Sends signal_number to this launch's launcher while it runs; true if it did. SIGTERM lets
    // the launcher pass it on to the pipeline's processes, which remove their unfinished files;
    // SIGKILL ends a launcher that did not answer it. Before the launcher has started, keeps it
    // from starting. From any thread.
    bool stop(int signal_number = SIGTERM);

private:
    enum class State { waiting, running, ended };
    // Guards the state, the pid and the stop: a stop from another thread signals the launcher only
    // while its pid is still this launch's child.
    std::mutex mutex_;
    State state_ = State::waiting;
    pid_t pid_ = 0;
    bool stop_asked_ = false;  // before the start, or while running (then the signal was sent)
};

}  // namespace korvane::wb
