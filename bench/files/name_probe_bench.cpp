// Times the output folder's name probe (find_result_name_conflicts) for a run of many samples, the
// work a run does before its first sample.
//
//   name_probe_bench FOLDER [SAMPLES...]
//
// For each count (default 500 1000 2000 8000) the samples are "S0000.CDF" on, as a job file of a
// study lists them; the probe asks FOLDER, which must exist (an exFAT mount, say). Printed: the
// median and every one of five runs, in seconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/files/name_rules.h"

int main(int argc, char* argv[]) {
    if (argc < 2 || !std::filesystem::is_directory(argv[1])) {
        std::fprintf(stderr, "usage: name_probe_bench FOLDER [SAMPLES...]\n");
        return 2;
    }
    std::vector<std::size_t> counts;
    for (int a = 2; a < argc; ++a) counts.push_back(std::stoul(argv[a]));
    if (counts.empty()) counts = {500, 1000, 2000, 8000};
    for (const std::size_t count : counts) {
        std::vector<std::string> files;
        for (std::size_t i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "S%04zu.CDF", i);
            files.push_back(name);
        }
        std::vector<double> seconds;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const std::vector<std::string> refused = korvane::find_result_name_conflicts(files, argv[1]);
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (std::count(refused.begin(), refused.end(), std::string()) != static_cast<long>(count)) {
                std::fprintf(stderr, "name_probe_bench: a sample was refused\n");
                return 1;
            }
        }
        std::vector<double> sorted = seconds;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%6zu samples: median %.3f s (", count, sorted[2]);
        for (std::size_t r = 0; r < seconds.size(); ++r) std::printf("%s%.3f", r ? " " : "", seconds[r]);
        std::printf(")\n");
    }
    return 0;
}
