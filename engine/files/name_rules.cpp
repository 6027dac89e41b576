/*
 * Checks a whole list of sample files against the output folder before any of them runs. Each file
 * first gets a reason from its own name, or from how long its result names would be against
 * result_name_limit. The four result names of each sample that passes then go to
 * find_name_clashes, one claim per sample, after the aligned results' claim. The folder's answer
 * replaces the reason where it finds a clash or a name it cannot hold.
 */
#include "engine/files/name_rules.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>

#include "engine/files/internal/temporaries.h"
#include "engine/files/name_clash.h"
#include "engine/files/result_names.h"

namespace korvane {
namespace {

// The longest of a sample's result names, in bytes.
std::size_t longest_result_name(const std::string& sample_name) {
    // Every result name is the sample name followed by one suffix, so the longest suffix decides
    // the result.
    std::size_t longest = 0;
    for (const std::string_view suffix : kSampleSuffixes)
        longest = std::max(longest, sample_name.size() + suffix.size());
    return longest;
}

}  // namespace

std::vector<std::string> find_result_name_conflicts(const std::vector<std::string>& files,
                                                    const std::string& output_dir) {
    const std::size_t name_max = result_name_limit(output_dir);
    // Claim 0 is the aligned results', then one per sample: its four names, or none for a sample
    // refused by its name alone.
    std::vector<std::vector<std::string>> claims{aligned_result_names()};
    // aligned_result_names ends with the aligned database's journal, so dropping the last leaves
    // just the two aligned files.
    claims[0].pop_back();  // the journal is no result of its own
    std::vector<std::string> conflicts;
    for (const std::string& file : files) {
        const std::string sample_name = extract_sample_name(file);
        std::string why = unsafe_file_name_reason(file);
        // The length test runs only for a safe name, so an unsafe one keeps its own reason. With a
        // limit of 255, a 220-byte sample name fails once a suffix is over 35 bytes.
        if (const std::size_t longest = longest_result_name(sample_name); why.empty() && longest > name_max)
            why = "its result file names would be " + std::to_string(longest) +
                  " bytes long, over the output folder's limit of " + std::to_string(name_max);
        // An empty claim is still added for a refused sample, so claim i + 1 always belongs to
        // files[i].
        claims.emplace_back();
        if (why.empty())
            for (const std::string_view suffix : kSampleSuffixes) claims.back().push_back(result_name(sample_name, suffix));
        conflicts.push_back(std::move(why));
    }
    const std::vector<Name_Claim> answers = find_name_clashes(output_dir, claims);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // answers[0] is the aligned results' claim, hence the offset by one.
        const Name_Claim& answer = answers[i + 1];
        if (!answer.unholdable.empty())
            conflicts[i] = "the output folder cannot hold a file named " + answer.unholdable;
        else if (answer.clash != kNoClash)
            conflicts[i] = "its result files would replace " +
                           (answer.clash == 0 ? std::string("the aligned results") : "those of " + files[answer.clash - 1]);
    }
    return conflicts;
}

// The signals are held from construction; the defaulted destructor ends the hold, and the last
// holder then raises any stop noted meanwhile.
Waiting_For_Name_Answers::Waiting_For_Name_Answers() : held_(std::make_unique<files::Held_Stop_Signals>()) {}
Waiting_For_Name_Answers::~Waiting_For_Name_Answers() = default;

std::size_t result_name_limit(const std::string& folder) {
    // An empty folder is asked as ".", as path_join treats it as the current one; a result of -1
    // (no limit, or an error) falls back to 255.
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

std::string unsafe_file_name_reason(const std::string& name) {
    // The two-character set is built with an explicit length, since a plain literal would end at
    // its NUL.
    if (name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return "not a file name of the data folder";
    return {};
}

}  // namespace korvane
