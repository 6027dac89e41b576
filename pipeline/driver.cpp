#include "pipeline/driver.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/mpi/collectives/all_gather.hpp>
#include <boost/mpi/collectives/broadcast.hpp>
#include <boost/mpi/communicator.hpp>
#include <boost/mpi/environment.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "engine/files/name_rules.h"
#include "engine/io/netcdf_reader.h"
#include "engine/records/arrange.h"
#include "engine/records/error.h"
#include "engine/records/para_configure.h"
#include "engine/records/text_util.h"
#include "engine/run/pipeline_process.h"
#include "engine/run/sample_batch.h"
#include "pipeline/row_transfer.h"

namespace {

using Row = Chromatogram_Peak_Group_Compound_Align;
using korvane::check_mpi;
using korvane::say;

struct Run_Inputs {
    std::string config_dir, data_dir, output_dir;
    std::vector<std::string> selected_files;
    std::vector<std::int32_t> selected_align;
};

void print_progress(int rank, int assigned, int done) {
    const double rate = static_cast<double>(done) / static_cast<double>(assigned);
    std::cout << " At CPU " << rank << ", totally assigned sample Num: " << assigned << "and has already finished "
              << done << " Finish Rate: " << rate << std::endl;
}

// A listed sample that was not processed, and why; every process learns every process's skips.
struct Skip_Note {
    std::int32_t index = 0;
    std::string file, reason;
    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/) {
        ar & index & file & reason;
    }
};

// Every process's skips, in sample order.
std::vector<Skip_Note> gather_skips(const boost::mpi::communicator& world, const std::vector<Skip_Note>& mine) {
    std::vector<std::vector<Skip_Note>> all;
    boost::mpi::all_gather(world, mine, all);
    std::vector<Skip_Note> notes;
    for (auto& part : all) notes.insert(notes.end(), part.begin(), part.end());
    std::stable_sort(notes.begin(), notes.end(), [](const Skip_Note& a, const Skip_Note& b) { return a.index < b.index; });
    return notes;
}

// Every process has opened the batch by itself; a process that listed other samples would take
// the wrong ones.
void require_same_sample_list(const boost::mpi::communicator& world, const korvane::Sample_Batch& batch) {
    std::vector<std::uint64_t> fingerprints;
    boost::mpi::all_gather(world, korvane::sample_list_fingerprint(batch), fingerprints);
    korvane::require_same_sample_list(fingerprints, batch.data_dir);
}

double seconds_since(std::time_t start) { return std::difftime(std::time(nullptr), start); }

// 1234567 as "1,234,567".
std::string with_thousands(std::size_t n) {
    std::string digits = std::to_string(n), text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The rows arrive by process; the alignment numbers and orders its groups by the order it is given,
// so it is given the samples' list order, which one process has anyway: the aligned files are then
// the same for any number of processes. A stable order by SAMPLE_ID, made in place: a sort's
// scratch list of half the rows would be the largest thing process 0 allocates. SAMPLE_IDs are
// places in the sample list, so the order is counted out rather than sorted.
void order_by_sample(std::vector<Row>& rows) {
    const auto by_sample = [&](const Row& a, const Row& b) { return a.SAMPLE_ID < b.SAMPLE_ID; };
    if (std::is_sorted(rows.begin(), rows.end(), by_sample)) return;
    std::vector<std::size_t> order(rows.size());
    std::uint32_t top = 0;
    for (const Row& r : rows) top = std::max(top, r.SAMPLE_ID);
    if (top <= 4 * rows.size()) {
        std::vector<std::size_t> next(static_cast<std::size_t>(top) + 2, 0);
        for (const Row& r : rows) ++next[r.SAMPLE_ID + 1];
        for (std::size_t id = 1; id < next.size(); ++id) next[id] += next[id - 1];
        for (std::size_t k = 0; k < rows.size(); ++k) order[next[rows[k].SAMPLE_ID]++] = k;
    } else {
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return rows[a].SAMPLE_ID < rows[b].SAMPLE_ID; });
    }
    korvane::arrange_in_order(rows, order);
}

// What process 0 had gathered when memory ran short, for the message.
struct Tail_Size {
    std::size_t rows = 0;     // 0 while still gathering
    std::size_t samples = 0;  // the samples whose rows join the alignment
};

// The one line that ends a run whose process 0 ran out of memory at its end.
std::string out_of_memory_line(const char* step, const Tail_Size& size, int processes) {
    std::string what;
    const std::string samples = with_thousands(size.samples) + (size.samples == 1 ? " sample" : " samples");
    if (std::string_view(step) == korvane::kGatheringStep)
        what = "gathering the compounds of " + samples + " from " + std::to_string(processes) +
               (processes == 1 ? " process" : " processes");
    else if (std::string_view(step) == korvane::kAligningStep)
        what = "aligning " + with_thousands(size.rows) + " compounds of " + samples;
    else
        what = step + (" of " + with_thousands(size.rows) + " compounds of " + samples);
    return "KORVANE_Pipeline: error: out of memory on process 0 while " + what +
           "; process 0 holds every aligned compound of the run at its end, so give the first machine of the "
           "hostfile more memory (the sample results are kept)";
}

// Rank 0's tail: timings, the alignment (or the removal of an earlier run's), the skipped samples.
// Returns false when memory ran out, which it has said; the earlier run's aligned files are then
// removed too, since beside this run's sample results they would pass for its own.
bool finish_on_rank0(const korvane::Sample_Batch& batch, std::time_t start, std::vector<Row>& rows,
                     const std::vector<korvane::Skipped_Sample>& skipped, Tail_Size size, const char* failed_step,
                     int processes) {
    const std::size_t listed = batch.files.size();
    std::cout << "The processing time for Feature extraction and annotation   is"
              << format_elapsed_time(seconds_since(start)) << std::endl;
    std::cout << "Begin to process Compound Align" << std::endl;
    if (!failed_step) {
        size.rows = rows.size();
        try {
            korvane::run_step(korvane::kAligningStep, [&] { order_by_sample(rows); });
            korvane::finish_alignment(batch, rows, true);
        } catch (const korvane::Out_Of_Memory_In_Step& e) {
            failed_step = e.step();
        }
    }
    if (failed_step) {
        std::vector<Row>().swap(rows);  // the memory the message and the clean-up need
        korvane::finish_alignment(batch, rows, false);
        say(std::cerr, out_of_memory_line(failed_step, size, processes));
    } else {
        std::cout << "The total processing time is" << format_elapsed_time(seconds_since(start)) << std::endl;
    }
    if (!skipped.empty()) say(std::cout, korvane::skipped_summary(skipped, listed));
    if (failed_step) return false;
    if (listed > 0 && skipped.size() == listed)
        say(std::cerr, "KORVANE_Pipeline: error: none of the " + std::to_string(listed) + " samples could be processed");
    return true;
}

// The processes other than 0 wait here for its outcome while it aligns and writes, asleep rather
// than polling: a waiting MPI call spins on its core, and process 0's writers format on the
// others. Returns process 0's outcome.
bool share_outcome(const boost::mpi::communicator& world, bool ok) {
    int outcome = ok ? 1 : 0;
    MPI_Request request;
    check_mpi(MPI_Ibcast(&outcome, 1, MPI_INT, 0, world, &request), "MPI_Ibcast");
    for (int done = 0;;) {
        check_mpi(MPI_Test(&request, &done, MPI_STATUS_IGNORE), "MPI_Test");
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return outcome != 0;
}

korvane::Run_Counts run(const Run_Inputs& in, std::time_t start, const boost::mpi::communicator& world, int rank,
                        int size) {
    // 1. Configuration, sample list, output folder; a run refused for its inputs leaves
    // no new empty output folder behind.
    korvane::Sample_Batch batch = korvane::open_sample_batch(in.config_dir, in.data_dir, in.output_dir,
                                                                   in.selected_files, in.selected_align, true);
    require_same_sample_list(world, batch);
    // Every process has the same listing, so all of them stop here; one line says why for all.
    if (const std::string none = korvane::no_samples_reason(batch); !none.empty()) {
        if (rank == 0) say(std::cerr, "KORVANE_Pipeline: error: " + none);
        korvane::Run_Counts counts;
        counts.no_samples = true;
        return counts;
    }
    // The output folder is made first, by every process, and asked inside which result names are
    // one file: process 0 asks and tells the others, so all skip the same samples.
    korvane::make_output_folder(in.output_dir);
    if (rank == 0) {
        batch.refused = korvane::find_result_name_conflicts(batch.files, batch.output_dir);
        boost::mpi::broadcast(world, batch.refused, 0);
    } else {
        const korvane::Waiting_For_Name_Answers waiting;
        boost::mpi::broadcast(world, batch.refused, 0);
    }
    const int N = static_cast<int>(batch.files.size());

    // 2. The samples of this rank, dealt round-robin.
    const int assigned = N / size + (rank < N % size ? 1 : 0);
    // Without a usable netCDF library every sample would be skipped as unreadable.
    if (assigned > 0) korvane::require_netcdf_library();
    int done = 0;
    std::vector<Row> rows;
    std::vector<Skip_Note> skips;
    for (int i = rank; i < N; i += size) {
        if (auto skip = korvane::process_listed_sample(batch, static_cast<std::size_t>(i), rows))
            skips.push_back({i, std::move(skip->file), std::move(skip->reason)});
        // Counted as done with no rows, so the other ranks are not kept waiting.
        ++done;
        print_progress(rank, assigned, done);
    }

    // 3. Rank 0 gathers every rank's skips and rows, and finishes the run.
    world.barrier();
    const std::vector<Skip_Note> notes = gather_skips(world, skips);
    const char* failed_step = nullptr;
    try {
        korvane::run_step(korvane::kGatheringStep, [&] { gather_align_lists(world, rank, size, rows); });
    } catch (const korvane::Out_Of_Memory_In_Step& e) {
        if (rank != 0) throw;
        failed_step = e.step();
    }
    bool ok = true;
    if (rank == 0) {
        std::vector<korvane::Skipped_Sample> skipped;
        Tail_Size tail;
        std::size_t skipped_aligned = 0;
        for (const Skip_Note& n : notes) {
            skipped.push_back({n.file, n.reason});
            if (korvane::joins_alignment(batch, static_cast<std::size_t>(n.index))) ++skipped_aligned;
        }
        for (std::size_t i = 0; i < batch.files.size(); ++i) tail.samples += korvane::joins_alignment(batch, i);
        tail.samples -= skipped_aligned;
        ok = finish_on_rank0(batch, start, rows, skipped, tail, failed_step, size);
    }
    korvane::Run_Counts counts{batch.files.size(), notes.size()};
    counts.out_of_memory = !share_outcome(world, ok);
    return counts;
}

}  // namespace

korvane::Run_Counts batch_par_pipeline_process(int argc, char* argv[], std::string Config_FileDir,
                                               std::string Data_FileDir, std::string Output_FileDir,
                                               std::vector<std::string> Selected_FileName_Vec,
                                               std::vector<std::int32_t> Selected_Align_Vec) {
    const std::time_t start = std::time(nullptr);
    const Run_Inputs inputs{std::move(Config_FileDir), std::move(Data_FileDir), std::move(Output_FileDir),
                            std::move(Selected_FileName_Vec), std::move(Selected_Align_Vec)};

    // Initialises MPI only when it is not yet; does not abort by itself when destroyed during
    // unwinding. The world communicator returns error codes, which Boost.MPI turns into exceptions.
    auto environment = std::make_unique<boost::mpi::environment>(argc, argv, false);
    int rank = -1;
    try {
        boost::mpi::communicator world;
        rank = world.rank();
        return run(inputs, start, world, rank, world.size());
    } catch (...) {
        // Finalising here would wait for ranks that will never get there; keep MPI up so that
        // the caller can abort the whole job.
        static_cast<void>(environment.release());
        throw korvane::ProcessFailure(rank, korvane::describe_current_exception());
    }
}
