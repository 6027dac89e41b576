#include "engine/files/result_names.h"

namespace korvane {

std::vector<std::string> sample_result_names(const std::string& sample_name) {
    std::vector<std::string> names;
    for (const std::string_view suffix : kSampleSuffixes) names.push_back(sample_name + std::string(suffix));
    names.push_back(names.back() + "-journal");
    return names;
}

std::vector<std::string> aligned_result_names() {
    std::vector<std::string> names(std::begin(kAlignedNames), std::end(kAlignedNames));
    names.push_back(names.back() + "-journal");
    return names;
}

}  // namespace korvane
