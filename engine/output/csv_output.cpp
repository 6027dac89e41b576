#include "engine/output/csv_output.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/files/result_file.h"
#include "engine/output/format_ahead.h"
#include "engine/records/error.h"
#include "engine/records/text_util.h"

namespace {

constexpr std::string_view kPeakHeader =
    "EIC_ID,Peak_ID,Apex_MZ,Apex_Pos,Apex_Retention_Time,Apex_Intensity,Peak_Area,Peak_SNR,"
    "Left_Boundary,Right_boundary";
constexpr std::string_view kGroupHeader = ",Group_ID";
constexpr std::string_view kCompoundHeader =
    ",Adduct_Annotation,Compound_ID,Compound_MolecularMass,Compound_Retention_Time,"
    "Compound_Intensity";
constexpr std::string_view kAlignHeader = ",SAMPLE_ID,SAMPLE_NAME,Align_ID,Align_RT";

// Rows are gathered in memory and handed to stdio in large pieces; the buffer is reused.
constexpr std::size_t kFlushAt = 1 << 20;

// The text of rows, appended to a string: what a fresh output stream would write for them.
class CsvText {
public:
    explicit CsvText(std::string& text) : text_(text) {}

    void text(std::string_view s) { text_.append(s); }
    void comma() { text_.push_back(','); }
    void end_line() { text_.push_back('\n'); }

    void unsigned_value(std::uint32_t v) {
        char digits[16];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        text_.append(digits, r.ptr);
    }

    // "%g" of the C locale: what a fresh output stream writes by default.
    void real(double v) {
        char digits[64];
        const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 6);
        text_.append(digits, r.ptr);
    }

    // A field that would otherwise split the row or the line is quoted, its quotes doubled.
    void field(std::string_view s) {
        if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
            text_.append(s);
            return;
        }
        text_.push_back('"');
        for (char c : s) {
            if (c == '"') text_.push_back('"');
            text_.push_back(c);
        }
        text_.push_back('"');
    }

private:
    std::string& text_;
};

// Rows go to the temporary of a result file, which takes the final name once complete and closed
// (by itself, or with the other files of its set). Any failure throws std::runtime_error naming the
// final file; the temporary goes with the result file.
class CsvFile {
public:
    explicit CsvFile(korvane::ResultFile& result) : result_(result) {
        if (const std::string why = korvane::result_name_refusal(result_.final_path()); !why.empty())
            fail("created", why);
        // Binary mode: the line end is "\n" on every platform.
        file_ = std::fopen(result_.temporary_path().c_str(), "wb");
        if (!file_) fail("created", std::strerror(errno));
        buffer_.reserve(kFlushAt + 4096);
    }
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Only when an error is on its way out; the result file then removes the temporary.
    ~CsvFile() {
        if (file_) std::fclose(file_);
    }

    // A full disk may show up only here, when stdio hands over its last block.
    void finish() {
        flush();
        if (std::fclose(std::exchange(file_, nullptr)) != 0) fail("written", std::strerror(errno));
    }

    // Where rows are formatted; call line_done after each line.
    CsvText text() { return CsvText(buffer_); }
    void line_done() {
        if (buffer_.size() >= kFlushAt) flush();
    }
    // Text formatted elsewhere, whole lines.
    void lines(std::string_view s) {
        if (buffer_.size() + s.size() > kFlushAt) flush();
        if (s.size() >= kFlushAt) {
            put(s.data(), s.size());
            return;
        }
        buffer_.append(s);
    }

private:
    void flush() {
        if (buffer_.empty()) return;
        put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void put(const char* data, std::size_t size) {
        if (std::fwrite(data, 1, size, file_) != size) fail("written", std::strerror(errno));
    }

    [[noreturn]] void fail(const char* done, const std::string& why) const {
        throw korvane::Error("CSV file could not be " + std::string(done) + ": " + result_.final_path() + " (" +
                                 why + ")");
    }

    korvane::ResultFile& result_;
    std::FILE* file_ = nullptr;
    std::string buffer_;
};

template <class Row>
void write_row(CsvText out, const Row& r) {
    out.unsigned_value(r.EIC_ID);
    out.comma();
    out.unsigned_value(r.Peak_ID);
    out.comma();
    out.real(r.Apex_MZ);
    out.comma();
    out.unsigned_value(r.Apex_Pos);
    out.comma();
    out.real(r.Apex_Retention_Time);
    out.comma();
    out.real(r.Apex_Intensity);
    out.comma();
    out.real(r.Peak_Area);
    out.comma();
    out.real(r.Peak_SNR);
    out.comma();
    out.unsigned_value(r.Left_Boundary);
    out.comma();
    out.unsigned_value(r.Right_Boundary);
    if constexpr (requires { r.Group_ID; }) {
        out.comma();
        out.unsigned_value(r.Group_ID);
    }
    if constexpr (requires { r.Compound_ID; }) {
        out.comma();
        out.field(r.Adduct_Annotation);
        out.comma();
        out.unsigned_value(r.Compound_ID);
        out.comma();
        out.real(r.Compound_MolecularMass);
        out.comma();
        out.real(r.Compound_Retention_Time);
        out.comma();
        out.real(r.Compound_Intensity);
    }
    if constexpr (requires { r.SAMPLE_ID; }) {
        out.comma();
        out.unsigned_value(r.SAMPLE_ID);
        out.comma();
        out.field(r.SAMPLE_NAME);
        out.comma();
        out.unsigned_value(r.Align_ID);
        out.comma();
        out.real(r.Align_RT);
    }
    out.end_line();
}

// Rows per piece formatted on a worker thread: about 100 KB of text.
constexpr std::size_t kRowsPerPiece = 1024;

template <class Row>
void write_list(const std::vector<Row>& rows, korvane::ResultFile& into) {
    CsvFile out(into);
    CsvText header = out.text();
    header.text(kPeakHeader);
    if constexpr (requires(const Row& r) { r.Group_ID; }) header.text(kGroupHeader);
    if constexpr (requires(const Row& r) { r.Compound_ID; }) header.text(kCompoundHeader);
    if constexpr (requires(const Row& r) { r.SAMPLE_ID; }) header.text(kAlignHeader);
    header.end_line();
    out.line_done();
    if constexpr (requires(const Row& r) { r.SAMPLE_ID; }) {
        // The aligned list holds every sample's rows and is written by a process otherwise alone:
        // its lines are formatted on the idle cores, a piece at a time, and written in order.
        const std::size_t pieces = (rows.size() + kRowsPerPiece - 1) / kRowsPerPiece;
        korvane::format_ahead<std::string>(
            pieces, korvane::format_ahead_workers(),
            [&](std::size_t c, std::string& text) {
                text.clear();
                const std::size_t end = std::min(rows.size(), (c + 1) * kRowsPerPiece);
                for (std::size_t k = c * kRowsPerPiece; k < end; ++k) write_row(CsvText(text), rows[k]);
            },
            [&](std::size_t, const std::string& text) { out.lines(text); });
    } else {
        for (const Row& r : rows) {
            write_row(out.text(), r);
            out.line_done();
        }
    }
    out.finish();
}

// A file of its own: the earlier one goes first, so that a write that fails leaves nothing under
// the name that looks like this run's.
template <class Row>
void write_list(const std::vector<Row>& rows, const std::string& path, const std::string& file_name) {
    const std::string full_path = korvane::path_join(path, file_name);
    if (const std::string why = korvane::remove_earlier_result(full_path); !why.empty())
        throw korvane::Error("CSV file could not be created: " + full_path + " (" + why + ")");
    korvane::ResultFile into(full_path);
    write_list(rows, into);
    if (const std::error_code ec = into.commit())
        throw korvane::Error("CSV file could not be written: " + full_path + " (" + ec.message() + ")");
}

}  // namespace

void OutputChromatographPeaklist2CSVFile(std::vector<Chromatogram_Peak> Chromatograph_Peak_list,
                                         std::string Path, std::string FileName) {
    write_list(Chromatograph_Peak_list, Path, FileName);
}

void OutputGroupedChromatographPeaklist2CSVFile(
    std::vector<Chromatogram_Peak_Group> Grouped_Chromatograph_Peak_list, std::string Path,
    std::string FileName) {
    write_list(Grouped_Chromatograph_Peak_list, Path, FileName);
}

void OutputAnnotatedGroupedChromatographPeaklist2CSVFile(
    std::vector<Chromatogram_Peak_Group_Compound> peaklist_adduct_annotated, std::string Path,
    std::string FileName) {
    write_list(peaklist_adduct_annotated, Path, FileName);
}

void OutputAlignedAnnotatedGroupedChromatographPeaklist2CSVFile(
    std::vector<Chromatogram_Peak_Group_Compound_Align> peaklist_aligned, std::string Path,
    std::string FileName) {
    write_list(peaklist_aligned, Path, FileName);
}

void OutputChromatographPeaklist2CSVFile(const std::vector<Chromatogram_Peak>& Chromatograph_Peak_list,
                                         korvane::ResultFile& into) {
    write_list(Chromatograph_Peak_list, into);
}

void OutputGroupedChromatographPeaklist2CSVFile(
    const std::vector<Chromatogram_Peak_Group>& Grouped_Chromatograph_Peak_list, korvane::ResultFile& into) {
    write_list(Grouped_Chromatograph_Peak_list, into);
}

void OutputAnnotatedGroupedChromatographPeaklist2CSVFile(
    const std::vector<Chromatogram_Peak_Group_Compound>& peaklist_adduct_annotated, korvane::ResultFile& into) {
    write_list(peaklist_adduct_annotated, into);
}

void OutputAlignedAnnotatedGroupedChromatographPeaklist2CSVFile(
    const std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist_aligned, korvane::ResultFile& into) {
    write_list(peaklist_aligned, into);
}
