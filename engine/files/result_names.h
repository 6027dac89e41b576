// The names of the result files, spelled once: the stages write them, the drivers refuse, remove
// and keep them apart, and the workbench's single stages write them, all through these. A name
// spelt twice could be written under one spelling and checked under another.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The file name up to its last "."; the whole name when it has none ("a.b.CDF" gives "a.b"). A
// sample's result files are named after it.
std::string extract_sample_name(std::string sample_file_name);

namespace korvane {

// A sample's four files are its sample name followed by these, in the order a run writes them.
inline constexpr std::string_view kPeakListSuffix = "_chromatograph_peaklist.csv";
inline constexpr std::string_view kGroupedSuffix = "_grouped_chromatograph_peaklist.csv";
inline constexpr std::string_view kAnnotatedSuffix = "_annotated_grouped_chromatograph_peaklist.csv";
inline constexpr std::string_view kDatabaseSuffix = "_annotated_grouped_chromatograph_peaklist.db";
inline constexpr std::string_view kSampleSuffixes[] = {kPeakListSuffix, kGroupedSuffix, kAnnotatedSuffix,
                                                      kDatabaseSuffix};

// The sample's result file of that suffix.
std::string result_name(const std::string& sample_name, std::string_view suffix);

// A run's two aligned files.
inline constexpr std::string_view kAlignedCsvName = "aligned_annotated_grouped_chromatograph_peaklist.csv";
inline constexpr std::string_view kAlignedDatabaseName = "aligned_annotated_grouped_chromatograph_peaklist.aligndb";
inline constexpr std::string_view kAlignedNames[] = {kAlignedCsvName, kAlignedDatabaseName};

// The file names a run's result set is removed by: the four of a sample, or the two aligned ones,
// each with the journal a database interrupted in an earlier version could have left beside it
// (SQLite would roll it into the next database of that name).
std::vector<std::string> sample_result_names(const std::string& sample_name);
std::vector<std::string> aligned_result_names();

}  // namespace korvane
