// The driver run in this process (MPI initialised without a launcher): memory running out on
// process 0 at the end of a run, made to happen at each step through the step hook.
#include "pipeline/driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <boost/mpi/environment.hpp>

#include "engine/records/step_hook.h"
#include "tests/support/temp_dir.h"
#include "tools/generate_sample/sample_file.h"

namespace {

namespace fs = std::filesystem;
using korvane::test::TempDir;

// main fills these after InitGoogleTest has taken out gtest's own flags, so the driver gets only
// the remaining arguments.
int g_argc = 0;
char** g_argv = nullptr;
// Which step the hook fails at; each case sets it before its run, and fail_at_step compares by
// text, not by pointer.
const char* g_failing_step = nullptr;

// Installed as the step hook: it throws std::bad_alloc only at the step whose name matches, so
// every other step runs as usual.
void fail_at_step(const char* step) {
    if (std::string(step) == g_failing_step) throw std::bad_alloc();
}

// Sends a stream to a string while it lives.
class Capture {
public:
    // old_ is declared after text_, so text_ already exists when its buffer is swapped into the
    // stream.
    explicit Capture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(text_.rdbuf())) {}
    // Puts the stream's buffer back before text_ is destroyed, so the stream never keeps a
    // dangling buffer.
    ~Capture() { stream_.rdbuf(old_); }
    std::string text() const { return text_.str(); }

private:
    std::ostream& stream_;
    std::ostringstream text_;
    std::streambuf* old_;
};

TEST(PipelineDriver, OutOfMemoryAtTheEndIsSaidInOneLineAndLeavesNoAlignedFile) {
    TempDir dir;
    const fs::path data = dir.path() / "data", out = dir.path() / "out";
    fs::create_directories(data);
    for (int k = 0; k < 2; ++k) {
        korvane::synth::Options o;
        o.scans = 200, o.points_per_scan = 150, o.compounds = 60, o.seed = 300 + static_cast<std::uint64_t>(k);
        const std::string name = std::string("s").append(std::to_string(k)).append(".CDF");
        korvane::synth::write_sample_cdf((data / name).string(), korvane::synth::generate_sample(o));
    }
    const std::string config = std::string(KORVANE_SOURCE_DIR) + "/examples/config";
    const std::string sample_files[] = {"s0_chromatograph_peaklist.csv", "s1_annotated_grouped_chromatograph_peaklist.db"};
    // Earlier-run copies of these files are written before each case, so finding none afterwards
    // shows the failed run removed them.
    const std::string aligned[] = {"aligned_annotated_grouped_chromatograph_peaklist.csv",
                                   "aligned_annotated_grouped_chromatograph_peaklist.aligndb"};
    struct Case {
        const char* step;
        std::string said, then;  // what follows "... out of memory on process 0 while ", and later
    };
    // The compound count between said and then is not fixed here, so the message is checked as a
    // start plus a later fragment.
    const Case cases[] = {
        {"gathering", "gathering the compounds of 2 samples from 1 process;", ""},
        {"aligning", "aligning ", " compounds of 2 samples;"},
        {"writing the aligned files", "writing the aligned files of ", " compounds of 2 samples;"},
    };
    // Set once for all cases and cleared at the end, so later tests in this binary do not throw.
    korvane::detail::set_step_hook(fail_at_step);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        g_failing_step = c.step;
        // An earlier run's aligned files, which would pass for this run's.
        fs::create_directories(out);
        for (const std::string& f : aligned) std::ofstream(out / f) << "earlier run";
        korvane::Run_Counts counts;
        std::string err;
        {
            Capture quiet(std::cout), said(std::cerr);
            counts = batch_par_pipeline_process(g_argc, g_argv, config, data.string(), out.string(), {}, {});
            err = said.text();
        }
        EXPECT_TRUE(counts.out_of_memory);
        EXPECT_TRUE(counts.failed());
        const std::string head = "KORVANE_Pipeline: error: out of memory on process 0 while " + c.said;
        // rfind with position 0 succeeds only when err begins with head.
        EXPECT_EQ(err.rfind(head, 0), 0u) << err;
        EXPECT_NE(err.find(c.then, head.size()), std::string::npos) << err;
        EXPECT_NE(err.find("give the first machine of the hostfile more memory"), std::string::npos) << err;
        // The only newline is the last character, so the error is exactly one line.
        EXPECT_EQ(err.find('\n'), err.size() - 1) << err;  // one line, also without removal notes
        // The per-sample results written before the failing end step stay.
        for (const std::string& f : sample_files) EXPECT_TRUE(fs::exists(out / f)) << f;
        for (const auto& entry : fs::directory_iterator(out)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find("aligned_"), std::string::npos) << name;
            EXPECT_EQ(name.find(".korvane."), std::string::npos) << name;
        }
    }
    korvane::detail::set_step_hook(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // The third argument is false, so an exception does not abort MPI; MPI starts before any test
    // runs the driver.
    boost::mpi::environment env(argc, argv, false);
    testing::InitGoogleTest(&argc, argv);
    g_argc = argc;
    g_argv = argv;
    return RUN_ALL_TESTS();
}
