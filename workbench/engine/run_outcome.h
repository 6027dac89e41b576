// What a run did beyond writing its result files, for the message that ends it: how many samples
// it was given, which it could not process and why, whether it was stopped before its end, and
// whether a Parallel Run failed and why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "engine/run/pipeline_process.h"

namespace korvane::wb {

struct Run_Outcome {
    std::size_t total = 0;                  // samples the run was given
    std::vector<Skipped_Sample> skipped;    // in the order the run met them
    bool stopped = false;                   // a stop request ended it before its last sample
    bool failed = false;                    // a Parallel Run's launcher did not start or did not end well
    std::string failure;                    // what ended a failed Parallel Run, as it was said; may be empty
};

// The message that ends a run named run_name ("Batch Run", "Parallel Run"): "<run_name> completed!"
// when no sample was skipped, else "<run_name> completed: 29 of 30 samples processed. Skipped:
// bad.CDF (not a netCDF file)", the skipped samples joined by "; ".
std::string completion_message(const std::string& run_name, const Run_Outcome& outcome);

// Takes the skipped samples from a line of the console pipeline's standard output when it is
// the summary line skipped_summary writes; samples already noted are not noted twice. Returns
// whether the line was one.
bool note_skipped_summary(const std::string& line, Run_Outcome& outcome);

// Reads the launcher's standard error, line by line, for what ended a failed Parallel Run. text()
// joins, in this order, what of these was said:
// 1. the console pipeline's own error, the first one ("KORVANE_Pipeline: error in process 0:
//    <text>" gives "<text>");
// 2. the launcher's account of the process that ended and how (Open MPI 4.1: "mpiexec noticed that
//    process rank 0 with PID 0 on node vm exited on signal 9 (Killed)."; "mpiexec detected that one
//    or more processes exited with non-zero status, ... Process name: [[18559,1],0] Exit code: 3";
//    "mpiexec has exited due to process rank 0 ... exiting improperly."; "MPI_ABORT was invoked on
//    rank 0 ..."). After the pipeline's own error only an end it did not choose itself (a signal,
//    leaving without finalising) is added: its exit code and its MPI_Abort follow from that error;
// 3. without the pipeline's error, the launcher's first other paragraph: what it adds to that
//    account ("Primary job terminated normally, but 1 process returned a non-zero exit code. Per
//    user-direction, the job has been aborted."), or what it refused on its own ("There are not
//    enough slots available ...").
// The launcher's texts come between rules of dashes; a paragraph inside them is preferred to one
// before the first rule (a crashing process's backtrace). Runs of blanks become one. The lines of
// skipped samples say nothing about a failure and are passed over.
class Failure_Reader {
public:
    void add(const std::string& line);
    std::string text() const;

private:
    // One text of the launcher: the paragraphs between two rules (or before the first one), each
    // with its lines joined by blanks.
    struct Block {
        bool framed = false;
        std::vector<std::string> paragraphs;
    };
    void end_paragraph();
    void end_block();

    std::string pipeline_;
    std::vector<Block> blocks_;
    Block open_;
    std::string paragraph_;
};

}  // namespace korvane::wb
