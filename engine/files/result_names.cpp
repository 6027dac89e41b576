/*
 * Builds result names by appending fixed suffixes to a sample name; both lists add a "-journal"
 * name after their last entry, the database.
 */
#include "engine/files/result_names.h"

std::string extract_sample_name(std::string sample_file_name) {
    const std::size_t dot = sample_file_name.rfind('.');
    if (dot == std::string::npos) return sample_file_name;
    // Only the last extension goes: "a.b.CDF" gives "a.b", and ".CDF" gives "".
    sample_file_name.resize(dot);
    return sample_file_name;
}

namespace korvane {

std::string result_name(const std::string& sample_name, std::string_view suffix) {
    return sample_name + std::string(suffix);
}

std::vector<std::string> sample_result_names(const std::string& sample_name) {
    std::vector<std::string> names;
    for (const std::string_view suffix : kSampleSuffixes) names.push_back(result_name(sample_name, suffix));
    // The database suffix is last in kSampleSuffixes, so this is the database's journal.
    names.push_back(names.back() + "-journal");
    return names;
}

std::vector<std::string> aligned_result_names() {
    std::vector<std::string> names(std::begin(kAlignedNames), std::end(kAlignedNames));
    names.push_back(names.back() + "-journal");
    return names;
}

}  // namespace korvane
