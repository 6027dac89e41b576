/*
 * Carries each sample of a run from the listing through reading and pipeline_process into the
 * alignment rows, turning a refused result name, an unreadable file or memory running out into a
 * skip reason rather than an exception. open_sample_batch reads the configuration and the sample
 * list into a Sample_Batch; prepare_output_folder, or a driver sharing its answer, fills refused
 * before process_listed_sample is called for each index. A sample skipped as unreadable or out of
 * memory also has its result files removed, so no partial or earlier set remains. finish_alignment
 * ends the run, and the fingerprint lets parallel processes confirm they listed the same samples.
 */
#include "engine/run/sample_batch.h"

#include <cctype>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/io/sample_listing.h"
#include "engine/records/error.h"
#include "engine/files/name_rules.h"
#include "engine/files/result_names.h"
#include "engine/records/text_util.h"

namespace korvane {

namespace {

void say_removed(const std::vector<std::string>& paths,
                 const std::string& what = "Removed a result file of an earlier run: ") {
    for (const std::string& path : paths) say(std::cout, what + path);
}

void require_readable_folder(const std::string& data_dir) {
    std::error_code ec;
    // An empty data_dir means the current folder, as in no_samples_reason; the iterator is built
    // only to learn whether the folder opens.
    std::filesystem::directory_iterator probe(data_dir.empty() ? std::string(".") : data_dir, ec);
    if (ec) throw korvane::Error("Data folder could not be opened: " + data_dir + " (" + ec.message() + ")");
}

std::vector<std::string> list_samples(const std::string& data_dir, const std::vector<std::string>& selected) {
    // A job's list is returned as given, without looking at the folder; a listed file that is
    // missing turns up later as unreadable.
    if (!selected.empty()) return selected;
    require_readable_folder(data_dir);
    std::vector<std::string> files;
    load_filename_from_filedir(data_dir, "*.CDF", files);
    return files;
}

// How many entries of data_dir end in ".cdf" in another case than ".CDF", and those endings.
std::size_t count_other_case_samples(const std::string& data_dir, std::set<std::string>& endings) {
    std::vector<std::string> entries;
    load_filename_from_filedir(data_dir, "*.*", entries);
    std::size_t count = 0;
    for (const std::string& name : entries) {
        const std::size_t dot = name.rfind('.');
        // Only the text after the last dot, exactly four characters with the dot: "run1.Cdf"
        // passes, "a.cdf.bak" gives ".bak" and "x.cdfx" has five.
        if (dot == std::string::npos || name.size() - dot != 4) continue;
        std::string lower = name.substr(dot);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // no_samples_reason calls this only when the ".CDF" listing found nothing, so the names
        // counted here end in another case.
        if (lower != ".cdf") continue;
        ++count;
        // The set keeps each ending once, sorted: ".Cdf" comes before ".cdf".
        endings.insert(name.substr(dot));
    }
    return count;
}

// An unreadable sample's earlier result files would pass for this run's.
std::string read_listed_sample(const std::string& data_dir, const std::string& output_dir, const std::string& file,
                               const Para_Configure& para, std::vector<Spectrum_Scan>& scans) {
    std::string reason;
    bool read = false;
    // Inside run_step, a bad_alloc while reading leaves as Out_Of_Memory_In_Step for run_sample to
    // catch.
    run_step("reading the sample", [&] { read = load_sample_scans(data_dir, file, para, scans, reason); });
    if (read) return {};
    // An empty string means success to the callers, so a failure that gave no reason still needs
    // one.
    if (reason.empty()) reason = "unreadable";
    say(std::cerr, "Sample file could not be read, skipped: " + path_join(data_dir, file) + ": " + reason);
    say_removed(remove_earlier_results(output_dir, sample_result_names(extract_sample_name(file))));
    return reason;
}

// The sample's compounds, or the reason it could not be read.
std::string read_and_process(const Sample_Batch& batch, const std::string& file,
                             std::vector<Chromatogram_Peak_Group_Compound>& compounds) {
    std::vector<Spectrum_Scan> scans;
    if (std::string reason = read_listed_sample(batch.data_dir, batch.output_dir, file, batch.config.para, scans);
        !reason.empty())
        return reason;
    // The scans are moved, so only the pipeline holds the sample's data.
    pipeline_process(std::move(scans), batch.config.para, batch.config.adducts, batch.config.hmdb_mono_masses,
                     extract_sample_name(file), batch.output_dir, compounds);
    return {};
}

// The memory that ran short is free again once the sample's data are gone. The files the sample
// had written, beside an earlier run's it had not come to, would pass for its results.
std::string skip_out_of_memory(const Sample_Batch& batch, const std::string& file, const char* step,
                               std::vector<Chromatogram_Peak_Group_Compound>& compounds) {
    // Drops whatever compounds the failed step had appended, so the skipped sample adds no
    // alignment rows.
    compounds = {};
    const std::string reason = "out of memory while processing " + file + ": " + step;
    say(std::cerr, "Sample " + file + " skipped: " + reason);
    say_removed(remove_earlier_results(batch.output_dir, sample_result_names(extract_sample_name(file))),
                "Removed a result file of a skipped sample: ");
    return reason;
}

// The sample's compounds, or the reason it is skipped.
std::string run_sample(const Sample_Batch& batch, std::size_t i,
                       std::vector<Chromatogram_Peak_Group_Compound>& compounds) {
    const std::string& file = batch.files[i];
    // refused may be shorter than files (empty before prepare_output_folder); an index past its
    // end counts as writable. A refused sample's files are left in place, unlike an unreadable
    // one's.
    if (i < batch.refused.size() && !batch.refused[i].empty()) {
        say(std::cerr, "Sample " + file + " skipped: " + batch.refused[i]);
        return batch.refused[i];
    }
    if (batch.announce) std::cout << "Begin to process for File " << file << std::endl;
    try {
        if (std::string reason = read_and_process(batch, file, compounds); !reason.empty()) return reason;
    } catch (const Out_Of_Memory_In_Step& e) {
        return skip_out_of_memory(batch, file, e.step(), compounds);
    }
    if (batch.announce) std::cout << "End of process for File " << file << std::endl;
    return {};
}

}  // namespace

Sample_Batch open_sample_batch(const std::string& config_dir, const std::string& data_dir,
                               const std::string& output_dir, const std::vector<std::string>& selected,
                               const std::vector<std::int32_t>& align_flags, bool announce) {
    Sample_Batch batch;
    // The configuration is read first, so a bad one throws before the data folder is looked at.
    batch.config = read_run_configuration(config_dir);
    batch.data_dir = data_dir;
    batch.output_dir = output_dir;
    batch.files = list_samples(data_dir, selected);
    // An empty selection means the data folder's listing, never an empty job.
    batch.listed = !selected.empty();
    batch.align_flags = align_flags;
    batch.announce = announce;
    return batch;
}

void make_output_folder(const std::string& output_dir) {
    if (output_dir.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(output_dir, ec);
    // Several processes may create it at the same moment; only a folder that is still missing
    // afterwards is a failure.
    if (!std::filesystem::is_directory(output_dir))
        throw korvane::Error("Output folder could not be created: " + output_dir +
                             (ec ? " (" + ec.message() + ")" : std::string()));
}

void prepare_output_folder(Sample_Batch& batch) {
    make_output_folder(batch.output_dir);
    // refused is indexed like files, one entry per sample.
    batch.refused = find_result_name_conflicts(batch.files, batch.output_dir);
}

std::string no_samples_reason(const Sample_Batch& batch) {
    // A listed batch always has files, so only a folder listing can come back empty.
    if (batch.listed || !batch.files.empty()) return {};
    const std::string folder = batch.data_dir.empty() ? std::string(".") : batch.data_dir;
    std::string reason = "No sample file ending in .CDF in " + folder;
    std::set<std::string> endings;
    if (const std::size_t n = count_other_case_samples(batch.data_dir, endings); n > 0) {
        std::string joined;
        // Endings {".Cdf", ".cdf"} join as ".Cdf or .cdf", giving "(3 files end in .Cdf or .cdf:
        // the extension is case-sensitive)".
        for (const std::string& ending : endings) joined += (joined.empty() ? "" : " or ") + ending;
        reason += " (" + std::to_string(n) + (n == 1 ? " file ends in " : " files end in ") + joined +
                  ": the extension is case-sensitive)";
    }
    return reason;
}

std::uint64_t sample_list_fingerprint(const Sample_Batch& batch) {
    // FNV-1a; each name is preceded by its length, so that "ab","c" and "a","bc" differ.
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, std::size_t size) {
        for (std::size_t k = 0; k < size; ++k) {
            hash ^= static_cast<const unsigned char*>(data)[k];
            hash *= 1099511628211ull;
        }
    };
    // Counts are widened to 64 bits before hashing, so the width of std::size_t does not change
    // the result.
    const auto mix_count = [&mix](std::uint64_t n) { mix(&n, sizeof n); };
    mix_count(batch.files.size());
    for (const std::string& file : batch.files) {
        mix_count(file.size());
        mix(file.data(), file.size());
    }
    // The same names from a list and from the folder give different fingerprints, since they
    // choose different alignment membership.
    mix_count(batch.listed ? 1 : 0);
    mix_count(batch.align_flags.size());
    for (const std::int32_t flag : batch.align_flags) mix(&flag, sizeof flag);
    return hash;
}

void require_same_sample_list(const std::vector<std::uint64_t>& fingerprints, const std::string& data_dir) {
    // One fingerprint, or none, always passes; otherwise the lowest rank that differs from rank 0
    // is reported.
    for (std::size_t rank = 1; rank < fingerprints.size(); ++rank) {
        if (fingerprints[rank] == fingerprints[0]) continue;
        throw korvane::Error("The processes of this job see different sample lists for data folder " + data_dir +
                                 " (process " + std::to_string(rank) +
                                 " differs from process 0); every process must see the same files");
    }
}

bool joins_alignment(const Sample_Batch& batch, std::size_t i) {
    // at() throws std::out_of_range when a list has flags but fewer than i + 1 of them.
    return !batch.listed || (!batch.align_flags.empty() && batch.align_flags.at(i) != 0);
}

std::optional<Skipped_Sample> process_listed_sample(const Sample_Batch& batch, std::size_t i,
                                                    std::vector<Chromatogram_Peak_Group_Compound_Align>& rows) {
    std::vector<Chromatogram_Peak_Group_Compound> compounds;
    std::string reason = run_sample(batch, i, compounds);
    // Also reached for a skipped sample, whose compounds are empty, so it appends nothing.
    if (joins_alignment(batch, i))
        append_align_rows(compounds, static_cast<std::uint32_t>(i), extract_sample_name(batch.files[i]), rows);
    if (reason.empty()) return std::nullopt;
    return Skipped_Sample{batch.files[i], std::move(reason)};
}

void finish_alignment(const Sample_Batch& batch, std::vector<Chromatogram_Peak_Group_Compound_Align>& rows,
                      bool complete) {
    // When the run is incomplete the alignment is not tried at all; either way, no aligned files
    // written means earlier ones are removed.
    if (!complete || !align_and_write_rows(batch.config.para, rows, batch.output_dir))
        say_removed(remove_earlier_results(batch.output_dir, aligned_result_names()));
}

// The newline is joined to the line before writing, so the whole line goes out in one insertion.
void say(std::ostream& out, const std::string& line) { out << line + "\n" << std::flush; }

}  // namespace korvane
