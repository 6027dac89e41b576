// KORVANE_GenerateSample: writes the synthetic sample of korvane_synth as an ANDI-MS ".CDF" file.
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "engine/records/error.h"
#include "tools/generate_sample/sample_file.h"

namespace {

// Printed alone for --help or -h, and after the error message whenever parsing, generation or
// writing fails.
const char* const kUsage =
    "usage: KORVANE_GenerateSample --output FILE.CDF [--scans N] [--points N] [--seed N] [--compound-seed N]\n"
    "                              [--compounds N] [--hmdb hmdb.csv]\n"
    "  --scans   number of scans (default 2400)\n"
    "  --points  mean centroids per scan (default 1750)\n"
    "  --seed    random seed (default 1); the same options always give the same file\n"
    "  --compound-seed  samples made with the same compound seed share their compounds (default 0:\n"
    "            the compounds come from --seed)\n"
    "  --compounds  compounds eluting in the sample (default 400)\n"
    "  --hmdb    compound masses (default: the installed share/korvane/hmdb.csv, else the bundled\n"
    "            examples/config/hmdb.csv)\n";

// Accepts only plain decimal text that fits within max. The default max keeps values inside 32
// bits for the uint32_t casts in main, so "4294967296" is refused rather than wrapping to 0.
unsigned long long parse_count(const std::string& option, const std::string& text,
                               unsigned long long max = 0xFFFFFFFFull) {
    char* end = nullptr;
    // Cleared first so that ERANGE can only come from this strtoull call.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // An empty string must be refused explicitly, because strtoull returns 0 for it with end
    // already on the terminator. A leading minus is refused because strtoull would negate, turning
    // "-1" into 2^64-1. A nonzero *end catches trailing text, as in "12abc".
    if (text.empty() || *end != '\0' || text[0] == '-' || errno == ERANGE || value > max)
        throw std::invalid_argument("bad number for " + option + ": " + text);
    return value;
}

}  // namespace

// Arguments are read in option/value pairs. --help or -h anywhere stops at once and writes no
// file. Every other option consumes the next argument as its value, even one starting with "--".
int main(int argc, char** argv) {
    try {
        korvane::synth::Options options;
        std::string output;
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                std::cout << kUsage;
                return 0;
            }
            // Catches an option given as the last argument with no value after it.
            if (i + 1 >= argc) throw std::invalid_argument("missing value after " + arg);
            const std::string value = argv[++i];
            if (arg == "--output") output = value;
            else if (arg == "--scans") options.scans = static_cast<std::uint32_t>(parse_count(arg, value));
            else if (arg == "--points") options.points_per_scan = static_cast<std::uint32_t>(parse_count(arg, value));
            else if (arg == "--seed") options.seed = parse_count(arg, value, ~0ull);
            else if (arg == "--compound-seed") options.compound_seed = parse_count(arg, value, ~0ull);
            else if (arg == "--compounds") options.compounds = static_cast<std::uint32_t>(parse_count(arg, value));
            else if (arg == "--hmdb") options.hmdb_csv = value;
            else throw std::invalid_argument("unknown option " + arg);
        }
        // Checked only after all arguments are read; any option not given keeps its default in
        // Options.
        if (output.empty()) throw std::invalid_argument("--output is required");

        // Generation completes in memory before anything is written, so a failure while generating
        // creates no output file.
        const korvane::synth::Sample s = korvane::synth::generate_sample(options);
        korvane::synth::write_sample_cdf(output, s);
        std::cout << "Wrote " << output << ": " << s.Total_Scan_Num << " scans, " << s.Total_Point_Num << " points"
                  << std::endl;
        return 0;
    } catch (...) {
        std::cerr << "KORVANE_GenerateSample: " << korvane::describe_current_exception() << '\n' << kUsage;
        return 1;
    }
}
