/*
 * Implements CKORVANE_Engine's operations as thin wrappers over engine functions. CDF_File_Load
 * fills seven member arrays; EIC_Extraction_Mass_Trace_mehtod splits them into scans when none are
 * held, then extracts mass traces. Peak_Detection, Peak_Grouping and Peak_Annotation each clear
 * their own result, build it from the previous stage's member and write a CSV named after
 * Sample_Name into output_path, so they must run in that order. Compound_Alignment works on
 * peaklist_align, which only the batch run fills. Batch and parallel runs take a Run_Folders copy
 * and report a Run_Outcome; the remaining methods pick rows by ID or forward result-database
 * queries.
 */
#include "workbench/engine/korvane_engine.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "engine/annotation/adduct_annotation.h"
#include "engine/annotation/alignment.h"
#include "engine/annotation/grouping.h"
#include "engine/files/result_names.h"
#include "engine/io/netcdf_reader.h"
#include "engine/output/csv_output.h"
#include "engine/peaks/spectrum.h"
#include "engine/records/reference_tables.h"
#include "engine/records/text_util.h"
#include "engine/run/pipeline_process.h"
#include "workbench/engine/batch_driver.h"
#include "workbench/engine/pipeline_launch.h"
#include "workbench/engine/platform_hooks.h"
#include "workbench/engine/result_queries.h"

// Percent from 0 to 100, set after each sample by the in-process batch run.
std::atomic<double> progressValue{0.0};

CKORVANE_Engine::CKORVANE_Engine() = default;

CKORVANE_Engine::~CKORVANE_Engine() = default;

namespace {

template <class T>
void release(std::vector<T>& v) {
    // Swapping with an empty vector frees the capacity too, which clear() keeps; this matters for
    // the multi-million-point arrays of a loaded sample.
    std::vector<T>().swap(v);
}

// The seven arrays of the loaded sample.
void release_sample_arrays(CKORVANE_Engine& e) {
    release(e.scan_num_arry);
    release(e.scan_index_arry);
    release(e.point_count_arry);
    release(e.scan_acquisition_time_arry);
    release(e.mass_value_arry);
    release(e.intensity_value_arry);
    release(e.total_intensity_arry);
}

// Sorts list by key, then appends the run of records whose key equals id to sub.
template <class Record, class Less, class Key>
void append_run(std::vector<Record>& list, Less less, Key key, std::uint32_t id, std::vector<Record>& sub) {
    // Stable, so records sharing a key keep their relative order. The member vector passed in
    // stays sorted by key afterwards. less must order by the same key that key returns, or the two
    // binary searches below are invalid.
    std::stable_sort(list.begin(), list.end(), less);
    // First record whose key is not below id. With keys 1,1,2,4 and id 2 this is the third record;
    // with id 3 it is the fourth, and the next search then yields an empty run.
    const auto first = std::partition_point(list.begin(), list.end(), [&](const Record& r) { return key(r) < id; });
    const auto last = std::partition_point(first, list.end(), [&](const Record& r) { return key(r) == id; });
    // Appends and never clears, so sub keeps whatever the caller already had in it.
    sub.insert(sub.end(), first, last);
}

}  // namespace

void CKORVANE_Engine::clean_engine() {
    release_sample_arrays(*this);
    release(spectrum_arry);
    // A list frees its nodes on clear, so no swap is needed here.
    mass_trace_list.clear();
    release(peaklist);
    release(peaklist_groupped);
    release(peaklist_adduct_annotation);
    release(peaklist_align);
    release(mass_weight_average_arry);
    release(mass_weight_mono_arry);
}

// Only stores the four paths; nothing is read until CDF_File_Load or a stage uses them.
void CKORVANE_Engine::Config_Engine(std::string config_file_path, std::string data_file_path,
                                    std::string data_file_Name, std::string output_path) {
    this->config_file_path = std::move(config_file_path);
    this->data_file_path = std::move(data_file_path);
    this->data_file_Name = std::move(data_file_Name);
    this->output_path = std::move(output_path);
}

int CKORVANE_Engine::CDF_File_Load() {
    // 1. Nothing of the previous sample survives, whatever the reader does.
    release_sample_arrays(*this);

    // 2. The file's arrays and the sample's name; scans cut from an earlier sample go. A sample too
    //    large for the memory left is refused saying so, as the batch run skips it.
    try {
        // Any result other than 1 counts as a failed read, with the reader's reason left in
        // load_failure. Sample_Name and spectrum_arry are then left as they were.
        if (necdf_read(data_file_path, data_file_Name, Total_Scan_Num, Total_Point_Num, scan_num_arry,
                       scan_index_arry, point_count_arry, scan_acquisition_time_arry, mass_value_arry,
                       intensity_value_arry, total_intensity_arry, load_failure) != 1)
            return 0;
    } catch (const std::bad_alloc&) {
        load_failure = "out of memory while reading the sample";
        return 0;
    }
    // This name prefixes every per-sample CSV written by the single stages.
    Sample_Name = extract_sample_name(data_file_Name);
    // Dropping the old scans makes the next EIC_Extraction_Mass_Trace_mehtod split this sample's
    // arrays instead of reusing the previous sample's spectra.
    release(spectrum_arry);
    return 1;
}

int CKORVANE_Engine::Config_File_Load(std::string Config_FileDir, std::string Config_File_Name) {
    // Any nonzero result from the reader becomes 1.
    return Read_Configured_ParafromCSVFile(Config_FileDir, Config_File_Name, Para) != 0 ? 1 : 0;
}

int CKORVANE_Engine::Config_File_Save(std::string Config_FileDir, std::string Config_File_Name) {
    OutputConfiguredPara2CSVFile(Para, Config_FileDir, Config_File_Name);
    return 1;
}

int CKORVANE_Engine::Adduct_File_Load(std::string Config_FileDir, std::string adduct_file) {
    // Cleared first so that repeated loads replace the table instead of appending to it. The
    // method returns 1 whatever the read found.
    adduct_configure_arry.clear();
    read_adduct_configure_file(korvane::path_join(Config_FileDir, adduct_file), adduct_configure_arry);
    return 1;
}

int CKORVANE_Engine::HMDB_File_Load(std::string Config_FileDir, std::string adduct_file) {
    // Both mass tables are cleared together, so they stay aligned entry for entry.
    mass_weight_average_arry.clear();
    mass_weight_mono_arry.clear();
    read_hmdb_file(korvane::path_join(Config_FileDir, adduct_file), mass_weight_average_arry, mass_weight_mono_arry);
    return 1;
}

int CKORVANE_Engine::EIC_Extraction_Mass_Trace_mehtod() {
    // No operation fills the scans from the loaded arrays; a program driving the stages one by
    // one gets them split here, as the per-sample pipeline does, instead of extracting nothing.
    if (spectrum_arry.empty() && !scan_num_arry.empty())
        spectrum_split(spectrum_arry, Total_Scan_Num, Total_Point_Num, Para.Para_Start_Scan, Para.Para_End_Scan,
                       scan_num_arry, scan_index_arry, scan_acquisition_time_arry, point_count_arry, mass_value_arry,
                       intensity_value_arry);
    korvane::preprocess_spectra(spectrum_arry, Para);
    // Cleared so that a repeated call does not stack a second set of traces onto the first.
    mass_trace_list.clear();
    korvane::extract_mass_traces(mass_trace_list, spectrum_arry, Para);
    return 1;
}

int CKORVANE_Engine::Peak_Detection() {
    // Built from mass_trace_list, so EIC_Extraction_Mass_Trace_mehtod must have run first;
    // otherwise the peak list comes out empty.
    peaklist.clear();
    korvane::detect_peaks(peaklist, mass_trace_list, Para);
    OutputChromatographPeaklist2CSVFile(peaklist, output_path, Sample_Name + std::string(korvane::kPeakListSuffix));
    return 1;
}

int CKORVANE_Engine::Peak_Grouping() {
    peaklist_groupped.clear();
    // Reads peaklist, so Peak_Detection must come first. Grouping uses only the scan-shift
    // tolerance and shape-angle threshold from Para.
    peak_group(peaklist_groupped, peaklist, Para.Para_Group_Scan_Shift_Tol, Para.Para_Group_Shape_Angle_Th);
    OutputGroupedChromatographPeaklist2CSVFile(peaklist_groupped, output_path,
                                               Sample_Name + std::string(korvane::kGroupedSuffix));
    return 1;
}

int CKORVANE_Engine::Peak_Annotation() {
    // Both tables are reloaded from config_file_path on every call, with the adduct file chosen
    // from Para. Edits to those files therefore take effect without a separate load.
    Adduct_File_Load(config_file_path, korvane::adduct_table_file(Para));
    HMDB_File_Load(config_file_path, "hmdb.csv");
    peaklist_adduct_annotation.clear();
    // Annotation matches against the monoisotopic masses only; the average-mass table is loaded
    // but not passed here.
    adduct_annotation(peaklist_groupped, adduct_configure_arry, mass_weight_mono_arry, Para.Para_Annotate_Mass_Tol,
                      Para.Para_Refinement_Shape_Th, korvane::polar_mode(Para), peaklist_adduct_annotation);
    OutputAnnotatedGroupedChromatographPeaklist2CSVFile(peaklist_adduct_annotation, output_path,
                                                        Sample_Name + std::string(korvane::kAnnotatedSuffix));
    return 1;
}

int CKORVANE_Engine::Compound_Alignment() {
    // Aligns peaklist_align as it stands, which only Batch_Pipeline fills. The CSV goes to one
    // fixed name in output_path, not a per-sample name.
    compound_align(korvane::align_mode(Para), Para.Para_Align_Mass_Tol, Para.Para_Align_Window1,
                   Para.Para_Align_Window2, peaklist_align);
    OutputAlignedAnnotatedGroupedChromatographPeaklist2CSVFile(peaklist_align, output_path,
                                                               std::string(korvane::kAlignedCsvName));
    return 1;
}

int CKORVANE_Engine::Batch_Pipeline(std::vector<std::string> Selected_FileName_Vec,
                                    std::vector<int> Selected_Align_Vec) {
    // Reset before the call so that, if the run throws, last_run shows no outcome from an earlier
    // run. Success or failure is read from last_run, since the method always returns 1.
    last_run = {};
    last_run = Batch_Pipeline({config_file_path, data_file_path, output_path}, std::move(Selected_FileName_Vec),
                              std::move(Selected_Align_Vec));
    return 1;
}

korvane::wb::Run_Outcome CKORVANE_Engine::Batch_Pipeline(const korvane::wb::Run_Folders& folders,
                                                         std::vector<std::string> Selected_FileName_Vec,
                                                         std::vector<int> Selected_Align_Vec) {
    // Cleared so rows collected by an earlier run do not join this run's alignment.
    peaklist_align.clear();
    korvane::wb::Run_Outcome outcome;
    korvane::wb::batch_par_pipeline_process(folders.config, folders.data, std::move(Selected_FileName_Vec),
                                            std::move(Selected_Align_Vec), folders.output, peaklist_align,
                                            stop_requested, outcome);
    return outcome;
}

void CKORVANE_Engine::Save_Run_Config_Parameter(std::vector<std::string> Selected_FileName_Vec,
                                                std::vector<int> Selected_Align_Vec, int Paral_Batch_Mode,
                                                int CPU_Num) {
    Save_Run_Config_Parameter({config_file_path, data_file_path, output_path}, std::move(Selected_FileName_Vec),
                              std::move(Selected_Align_Vec), Paral_Batch_Mode, CPU_Num);
}

void CKORVANE_Engine::Save_Run_Config_Parameter(const korvane::wb::Run_Folders& folders,
                                                std::vector<std::string> Selected_FileName_Vec,
                                                std::vector<int> Selected_Align_Vec, int Paral_Batch_Mode,
                                                int CPU_Num) {
    // The job file is written into folders.output, because the helper joins the output path with
    // this fixed name. A parallel run reads its selection from this file, so it must be saved
    // before Parallel_Pipeline starts.
    Save_Run_Config_Parameter2CSV("Job_Run_Config.csv", folders.config, folders.data, folders.output,
                                  std::move(Selected_FileName_Vec), std::move(Selected_Align_Vec), Paral_Batch_Mode,
                                  CPU_Num);
}

// The selection arguments are ignored; the launched pipeline takes its samples from
// Job_Run_Config.csv.
void CKORVANE_Engine::Parallel_Pipeline(std::vector<std::string> /*Selected_FileName_Vec*/,
                                        std::vector<int> /*Selected_Align_Vec*/, int CPU_NUM) {
    // Local, so no other thread holds this launch and this form cannot be stopped while it runs.
    korvane::wb::Pipeline_Launch launch;
    last_run = Parallel_Pipeline({config_file_path, data_file_path, output_path}, CPU_NUM, launch);
    // The window's run, on folders of its own, reports a failure itself in one message with the
    // reason; this form keeps the warning.
    if (last_run.failed) korvane::wb::show_message_box("MPI Run Failed", "Warning");
}

korvane::wb::Run_Outcome CKORVANE_Engine::Parallel_Pipeline(const korvane::wb::Run_Folders& folders, int CPU_NUM,
                                                            korvane::wb::Pipeline_Launch& launch) {
    // The job file carries the selection; the launcher gets only the folders.
    const auto [launcher, pipeline] = korvane::wb::launcher_programs();
    return launch.run(
        korvane::wb::launch_arguments(launcher, pipeline, CPU_NUM, folders.config, folders.data, folders.output));
}

int CKORVANE_Engine::Retrieve_Sub_Peaklist_with_GroupID(std::uint32_t GroupID,
                                                        std::vector<Chromatogram_Peak_Group>& peaklist_sub) {
    // Sorts peaklist_groupped itself by group ID as a side effect. The count returned includes
    // rows the caller already had in peaklist_sub.
    append_run(peaklist_groupped, Comp_Grouppeak_by_Group_ID,
               [](const Chromatogram_Peak_Group& r) { return r.Group_ID; }, GroupID, peaklist_sub);
    return static_cast<int>(peaklist_sub.size());
}

int CKORVANE_Engine::Retrieve_Sub_Peaklist_with_CompoundID(
    std::uint32_t CompoundID, std::vector<Chromatogram_Peak_Group_Compound>& peaklist_sub) {
    append_run(peaklist_adduct_annotation, Comp_Compoundpeak_by_Compound_ID,
               [](const Chromatogram_Peak_Group_Compound& r) { return r.Compound_ID; }, CompoundID, peaklist_sub);
    return static_cast<int>(peaklist_sub.size());
}

int CKORVANE_Engine::Retrieve_Sub_Peaklist_with_AlignID(
    std::uint32_t AlignID, std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist_sub) {
    append_run(peaklist_align, Comp_Alignpeak_by_Align_ID,
               [](const Chromatogram_Peak_Group_Compound_Align& r) { return r.Align_ID; }, AlignID, peaklist_sub);
    // Sorts the whole of peaklist_sub, earlier rows included, by sample ID. Because the sort is
    // stable, rows from one sample keep their order of arrival.
    std::stable_sort(peaklist_sub.begin(), peaklist_sub.end(), Comp_Alignpeak_by_Sample_ID);
    return static_cast<int>(peaklist_sub.size());
}

void CKORVANE_Engine::Engine_Query_AlignedAnnotatedGroupedChromatographPeaklist_FromAlignDataBase(
    std::string Path, std::string FileName, int Align_ID, std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist) {
    Query_AlignedAnnotatedGroupedChromatographPeaklist_FromAlignDataBase(std::move(Path), std::move(FileName), Align_ID,
                                                                         peaklist);
    // Rows from the same sample keep the order the query returned them in.
    std::stable_sort(peaklist.begin(), peaklist.end(), Comp_Alignpeak_by_Sample_ID);
}

void CKORVANE_Engine::Engine_Query_AnnotatedGroupedChromatographPeaklist_FromAlignDataBase(
    std::string Path, std::string FileName, int Sample_ID, int Compound_ID,
    std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist) {
    Query_AnnotatedGroupedChromatographPeaklist_FromAlignDataBase(std::move(Path), std::move(FileName), Sample_ID,
                                                                  Compound_ID, peaklist);
}

void CKORVANE_Engine::Engine_Query_GroupedChromatographPeaklist_FromAlignDataBase(
    std::string Path, std::string FileName, int Sample_ID, int Group_ID,
    std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist) {
    Query_GroupedChromatographPeaklist_FromAlignDataBase(std::move(Path), std::move(FileName), Sample_ID, Group_ID,
                                                         peaklist);
}

void CKORVANE_Engine::Engine_Query_ChromatographPeak_FromAlignDataBase(
    std::string Path, std::string FileName, int Sample_ID, int EIC_ID, int Peak_ID,
    std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist) {
    Query_ChromatographPeak_FromAlignDataBase(std::move(Path), std::move(FileName), Sample_ID, EIC_ID, Peak_ID,
                                              peaklist);
}

void CKORVANE_Engine::Engine_Query_AnnotatedGroupedChromatographPeaklist_FromAnnoatedDataBase(
    std::string Path, std::string FileName, int Compound_ID, std::vector<Chromatogram_Peak_Group_Compound>& peaklist) {
    Query_AnnotatedGroupedChromatographPeaklist_FromAnnoatedDataBase(std::move(Path), std::move(FileName), Compound_ID,
                                                                     peaklist);
}

void CKORVANE_Engine::Engine_Query_GroupedChromatographPeaklist_FromAnnoatedDataBase(
    std::string Path, std::string FileName, int Group_ID, std::vector<Chromatogram_Peak_Group_Compound>& peaklist) {
    Query_GroupedChromatographPeaklist_FromAnnoatedDataBase(std::move(Path), std::move(FileName), Group_ID, peaklist);
    // One peak per m/z: the plot of a group draws each ion once.
    std::stable_sort(peaklist.begin(), peaklist.end(), Comp_Compoundpeak_by_Peak_Apex_MZ);
    peaklist.erase(std::unique(peaklist.begin(), peaklist.end(), Compoundpeak_by_Unique_Peak_Apex_MZ), peaklist.end());
}

void CKORVANE_Engine::Engine_Query_GroupedChromatographPeaklist_FromAnnoatedDataBase(
    std::string Path, std::string FileName, int EIC_ID, int Peak_ID,
    std::vector<Chromatogram_Peak_Group_Compound>& peaklist) {
    Query_GroupedChromatographPeaklist_FromAnnoatedDataBase(std::move(Path), std::move(FileName), EIC_ID, Peak_ID,
                                                            peaklist);
}

void CKORVANE_Engine::Engine_Query_extracted_eic_FromAnnoatedDataBase(std::string Path, std::string FileName,
                                                                      int EIC_ID, Mass_Trace& eic) {
    Query_extracted_eic_FromAnnoatedDataBase(std::move(Path), std::move(FileName), EIC_ID, eic);
}

void CKORVANE_Engine::Engine_EIC_extraction_binning(double mass_bin, double ppm, double bin_size, bool PPM_DA,
                                                    Mass_Trace& EIC_extracted) {
    // The counts outlive clean_engine and a failed load; only arrays that hold what the counts
    // say are binned, anything else counts as nothing loaded.
    const bool loaded = Total_Scan_Num > 0 && scan_num_arry.size() >= Total_Scan_Num &&
                        scan_index_arry.size() >= Total_Scan_Num && scan_acquisition_time_arry.size() >= Total_Scan_Num &&
                        mass_value_arry.size() >= Total_Point_Num && intensity_value_arry.size() >= Total_Point_Num;
    // A scan count of 0 makes the binning treat the sample as holding nothing.
    const std::uint32_t scans = loaded ? Total_Scan_Num : 0;
    // Every scan: the end is the largest scan number, which the binning clamps to the last scan's.
    // The scan count would do only for files numbering their scans from 1; one numbering them from
    // 101 would lose its last hundred scans.
    const std::uint32_t end_scan = std::numeric_limits<std::uint32_t>::max();
    // The start of 0 and the maximum end both clamp to the sample's own scan numbers. For scans
    // numbered 101 to 2500, the range [0, max] becomes [101, 2500].
    EIC_extraction_binning(scans, Total_Point_Num, 0, end_scan, scan_num_arry.data(), scan_index_arry.data(),
                           scan_acquisition_time_arry.data(), point_count_arry.data(), mass_value_arry.data(),
                           intensity_value_arry.data(), mass_bin, ppm, bin_size, PPM_DA, EIC_extracted);
}
