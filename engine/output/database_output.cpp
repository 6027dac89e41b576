#include "engine/output/database_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "engine/files/result_file.h"
#include "engine/output/fixed_text.h"
#include "engine/output/format_ahead.h"
#include "engine/records/text_util.h"
#include "sqlitewrap/cppsqlite3.h"
#include "sqlitewrap/write_behind.h"

namespace {

// The schema is read back by the workbench and by other tools; it is kept character for character,
// odd spacing included.
constexpr const char* kCreateAnnotate =
    "create table Annotate_Peaklist(EIC_ID int,Peak_ID int, Apex_MZ double, Apex_Pos int, "
    "Apex_Retention_Time double, Apex_Intensity double, Peak_Area double, Peak_SNR double, "
    "Left_Boundary int, Right_Boundary int, Group_ID int, Adduct_Annotation char(80), Compound_ID int, "
    "Compound_MolecularMass double, Compound_Retention_Time double, Compound_Intensity double, "
    "Peak_shape blob);";
constexpr const char* kAnnotateIndexes[] = {
    "CREATE INDEX if not exists Annotate_Peaklist_EIC_ID_index ON Annotate_Peaklist(EIC_ID);",
    "CREATE INDEX if not exists Annotate_Peaklist_Peak_ID_index ON Annotate_Peaklist(Peak_ID);",
    "CREATE INDEX if not exists Annotate_Peaklist_Group_ID_index ON Annotate_Peaklist(Group_ID);",
    "CREATE INDEX if not exists Annotate_Peaklist_Compound_ID_index ON Annotate_Peaklist(Compound_ID);",
};
// Rows are inserted through one prepared statement per table: the shapes, often hundreds of
// kilobytes, are bound instead of being parsed out of a statement's text.
constexpr const char* kInsertAnnotate =
    "insert into Annotate_Peaklist values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kCreateTrace =
    "create table Mass_Tracelist(EIC_ID int, Cent_Mass double,trace_length int, miss_count int, "
    "EIC_shape blob);";
constexpr const char* kTraceIndex =
    "CREATE INDEX if not exists Mass_Tracelist_EIC_ID_index ON Mass_Tracelist(EIC_ID);";
constexpr const char* kInsertTrace = "insert into Mass_Tracelist values(?, ?, ?, ?, ?);";

constexpr const char* kCreateAlign =
    "create table Align_Peaklist(EIC_ID int,Peak_ID int, Apex_MZ double, Apex_Pos int, "
    "Apex_Retention_Time double, Apex_Intensity double, Peak_Area double, Peak_SNR double, "
    "Left_Boundary int, Right_Boundary int, Group_ID int, Adduct_Annotation char(80), Compound_ID int, "
    "Compound_MolecularMass double, Compound_Retention_Time double, Compound_Intensity double, "
    "SAMPLE_ID int, SAMPLE_NAME char(256), Align_ID int, Align_RT double, Peak_shape blob);";
constexpr const char* kAlignIndexes[] = {
    "CREATE INDEX if not exists Align_Peaklist_EIC_ID_index ON Align_Peaklist(EIC_ID);",
    "CREATE INDEX if not exists Align_Peaklist_Peak_ID_index ON Align_Peaklist(Peak_ID);",
    "CREATE INDEX if not exists Align_Peaklist_Group_ID_index ON Align_Peaklist(Group_ID);",
    "CREATE INDEX if not exists Align_Peaklist_Compound_ID_index ON Align_Peaklist(Compound_ID);",
    "CREATE INDEX if not exists Align_Peaklist_SAMPLE_ID_index ON Align_Peaklist(SAMPLE_ID);",
    "CREATE INDEX if not exists Align_Peaklist_Align_ID_index ON Align_Peaklist(Align_ID);",
};
constexpr const char* kInsertAlign =
    "insert into Align_Peaklist values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

constexpr const char* kPageSize = "PRAGMA page_size=16384;";
// The aligned database's page cache, in KiB: 96 bytes a row, room for its six indexes and no more
// (see aligned_database). Their pages took 67 to 81 bytes a row in studies of the faahKO samples.
std::string aligned_cache_size(std::size_t rows) {
    const std::size_t kib = std::clamp<std::size_t>(rows * 96 / 1024, 8 * 1024, 256 * 1024);
    return "PRAGMA cache_size=-" + std::to_string(kib) + ";";
}
constexpr const char* kBegin = "begin transaction;";
constexpr const char* kCommit = "commit transaction;";

// A growing character buffer kept from row to row, written through room(n).
class TextBuffer {
public:
    char* room(std::size_t n) {
        if (capacity_ - size_ < n) {
            std::size_t grown = std::max(capacity_ * 2, size_ + n);
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            if (size_) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = grown;
        }
        return data_.get() + size_;
    }
    void end_at(char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Appends the stored form of a shape, with its terminating zero. A shape text is made of digits,
// "-", ".", "," and the letters of "nan" and "inf" only: none is byte 1, 2 or 40, so the codec
// picks offset 1 and stores each byte lowered by one after a leading byte 1, and needs no escape.
// The empty shape encodes as "x".
void append_encoded_shape(TextBuffer& out, const std::vector<Data_Point>& points) {
    if (points.empty()) {
        char* at = out.room(2);
        at[0] = 'x';
        at[1] = '\0';
        out.end_at(at + 2);
        return;
    }
    const std::size_t start = out.size();
    char* lead = out.room(1);
    *lead = '\x01';
    out.end_at(lead + 1);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Data_Point& p = points[i];
        char* at = out.room(3 * korvane::kFixed6MaxChars + 16);
        if (i) *at++ = ',';
        at = korvane::write_fixed6(at, p.intensity);
        *at++ = ',';
        at = korvane::write_fixed6(at, p.mz);
        *at++ = ',';
        at = korvane::write_fixed6(at, p.retention_time);
        *at++ = ',';
        at = std::to_chars(at, at + 10, p.scan_num).ptr;
        out.end_at(at);
    }
    char* text = out.data();
    for (std::size_t i = start + 1; i < out.size(); ++i) text[i] = static_cast<char>(text[i] - 1);
    char* end = out.room(1);
    *end = '\0';
    out.end_at(end + 1);
}

// SQLite's "%f" of a finite real, with its terminating zero: the text a formatted statement holds.
// sqlite3_snprintf formats with the same routine as sqlite3_mprintf, into the buffer given, so
// threads can call it side by side; the longest text, that of -DBL_MAX, has 317 characters.
void append_real_text(TextBuffer& out, double v) {
    constexpr int kRoom = 400;
    char* at = out.room(kRoom);
    sqlite3_snprintf(kRoom, at, "%f", v);
    out.end_at(at + std::strlen(at) + 1);
}

// Binds the columns of one row in order. Integer columns hold the unsigned members' bits as
// signed decimal. A finite real is bound as the text of SQLite's "%f", which the column's REAL
// affinity converts with the same routine that reads a literal of that text: the stored value is
// the one a formatted statement would store. NaN is stored as NULL and an infinity as the
// infinity a literal 1e999 gives. The texts of the reals and of the shape are made here, or were
// made beforehand on another thread by RowFormatter (use_formatted).
class RowBinder {
public:
    explicit RowBinder(CppSQLite3Statement& statement) : statement_(statement) {}

    RowBinder& operator<<(std::uint32_t v) {
        statement_.bind(++column_, static_cast<int>(v));
        return *this;
    }
    RowBinder& operator<<(std::int32_t v) {
        statement_.bind(++column_, static_cast<int>(v));
        return *this;
    }
    RowBinder& operator<<(double v) {
        ++column_;
        const char* text = formatted_ ? formatted_ + *at_++ : nullptr;
        if (std::isnan(v))
            statement_.bindNull(column_);
        else if (std::isinf(v))
            statement_.bind(column_, v);
        else
            statement_.bind(column_, text ? text : real_text_.format("%f", v));
        return *this;
    }
    RowBinder& operator<<(const std::string& text) {
        statement_.bind(++column_, text.c_str());
        return *this;
    }
    // The shape column, last in every table.
    void shape(const std::vector<Data_Point>& points) {
        if (formatted_) {
            statement_.bind(++column_, formatted_ + *at_++);
        } else {
            shape_.clear();
            append_encoded_shape(shape_, points);
            statement_.bind(++column_, shape_.data());
        }
        statement_.execDML();
        column_ = 0;
    }

    // The next rows' reals and shapes are the texts at text + at[0], text + at[1], ... in the
    // order they are bound.
    void use_formatted(const char* text, const std::uint32_t* at) {
        formatted_ = text;
        at_ = at;
    }

private:
    CppSQLite3Statement& statement_;
    CppSQLite3Buffer real_text_;
    TextBuffer shape_;
    int column_ = 0;
    const char* formatted_ = nullptr;
    const std::uint32_t* at_ = nullptr;
};

// The texts RowBinder binds for some rows, made by walking the rows as RowBinder does, so the
// texts come in its order: every real (finite or not, to keep the count) and every shape.
struct FormattedRows {
    TextBuffer text;
    std::vector<std::uint32_t> at;
};

class RowFormatter {
public:
    explicit RowFormatter(FormattedRows& out) : out_(out) {}
    RowFormatter& operator<<(std::uint32_t) { return *this; }
    RowFormatter& operator<<(std::int32_t) { return *this; }
    RowFormatter& operator<<(const std::string&) { return *this; }
    RowFormatter& operator<<(double v) {
        out_.at.push_back(static_cast<std::uint32_t>(out_.text.size()));
        if (std::isfinite(v)) append_real_text(out_.text, v);
        return *this;
    }
    void shape(const std::vector<Data_Point>& points) {
        out_.at.push_back(static_cast<std::uint32_t>(out_.text.size()));
        append_encoded_shape(out_.text, points);
    }

private:
    FormattedRows& out_;
};

[[noreturn]] void refuse(const std::string& text) { throw CppSQLite3Exception(CPPSQLITE_ERROR, text.c_str()); }

// A journal an interrupted earlier run left beside the final name goes at once: SQLite would take
// it for the new file's hot journal and roll its pages into the database given that name.
void remove_stale_journal(const std::string& full_path) {
    const std::string journal = full_path + "-journal";
    if (const std::string why = korvane::remove_earlier_result(journal); !why.empty())
        refuse("Unable to remove earlier database file " + journal + ": " + why);
}

// The same error with the file named before its text: "SQLITE_FULL[13]: <path>: database or disk
// is full". SQLite's own texts name no file, and a run writes many.
CppSQLite3Exception naming_file(const CppSQLite3Exception& e, const std::string& path) {
    const std::string prefix = std::string(CppSQLite3Exception::errorCodeAsString(e.errorCode())) + "[" +
                               std::to_string(e.errorCode()) + "]: ";
    std::string text = e.errorMessage();
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    return CppSQLite3Exception(e.errorCode(), (path + ": " + text).c_str());
}

// The database is built in the temporary of a result file and takes its final name only once
// closed, with its journal gone: a failure or a kill part way leaves no half-filled database or hot
// journal under the result name. A name that holds a folder cannot take it, and is refused before
// any work (code 1000), since opening it instead would leave the old results in place looking like
// new ones.
template <class Build>
void write_database(korvane::ResultFile& into, Build build, const char* vfs = nullptr) {
    const std::string& full_path = into.final_path();
    if (const std::string why = korvane::result_name_refusal(full_path); !why.empty())
        refuse("Unable to remove earlier database file " + full_path + ": " + why);
    remove_stale_journal(full_path);
    try {
        CppSQLite3DB db;
        db.open(into.temporary_path().c_str(), vfs);
        // Shapes fill most pages; each page costs SQLite one write call, and 16 KiB pages take a
        // quarter of the calls of the 4 KiB default. The stored values are the same.
        db.execDML(kPageSize);
        build(db);
        db.close();
    } catch (const CppSQLite3Exception& e) {
        throw naming_file(e, full_path);
    }
}

// A database of its own: the earlier file goes first, so that a write that fails leaves nothing
// under the name that looks like this run's.
template <class Build>
void write_database(const std::string& folder, const std::string& file_name, Build build,
                    const char* vfs = nullptr) {
    const std::string full_path = korvane::path_join(folder, file_name);
    if (const std::string why = korvane::remove_earlier_result(full_path); !why.empty())
        refuse("Unable to remove earlier database file " + full_path + ": " + why);
    korvane::ResultFile into(full_path);
    write_database(into, build, vfs);
    if (const std::error_code ec = into.commit())
        refuse("Unable to complete database file " + full_path + ": " + ec.message());
}

// One table in one transaction: created, indexed, then filled through one prepared statement.
// Each statement outside a transaction would be a transaction of its own, with its own waits for
// the disk; a failure part way now leaves no half-made table behind either.
template <std::size_t N, class Fill>
void write_table(CppSQLite3DB& db, const char* create, const char* const (&indexes)[N], const char* insert,
                 Fill fill) {
    db.execDML(kBegin);
    db.execDML(create);
    for (const char* index : indexes) db.execDML(index);
    CppSQLite3Statement statement = db.compileStatement(insert);
    RowBinder row(statement);
    fill(row);
    statement.finalize();
    db.execDML(kCommit);
}

template <class Binder, class Peak>
void bind_peak_columns(Binder& row, const Peak& r) {
    row << r.EIC_ID << r.Peak_ID << r.Apex_MZ << r.Apex_Pos << r.Apex_Retention_Time << r.Apex_Intensity
        << r.Peak_Area << r.Peak_SNR << r.Left_Boundary << r.Right_Boundary << r.Group_ID << r.Adduct_Annotation
        << r.Compound_ID << r.Compound_MolecularMass << r.Compound_Retention_Time << r.Compound_Intensity;
}

void bind_row(RowBinder& row, const Chromatogram_Peak_Group_Compound& r) {
    bind_peak_columns(row, r);
    row.shape(r.Peak_shape);
}

template <class Binder>
void bind_row(Binder& row, const Chromatogram_Peak_Group_Compound_Align& r) {
    bind_peak_columns(row, r);
    row << r.SAMPLE_ID << r.SAMPLE_NAME << r.Align_ID << r.Align_RT;
    row.shape(r.Peak_shape);
}

template <class Row>
void fill_peak_rows(RowBinder& row, const std::vector<Row>& rows) {
    for (const Row& r : rows) bind_row(row, r);
}

// Rows per piece formatted on a worker thread: a few hundred kilobytes of text.
constexpr std::size_t kRowsPerPiece = 256;

// The aligned list holds every sample's rows and is written by a process otherwise alone: the
// texts of its reals and shapes, most of the work, are made on the idle cores a piece at a time,
// while this thread binds them and inserts the rows in order.
void fill_aligned_rows(RowBinder& row, const std::vector<Chromatogram_Peak_Group_Compound_Align>& rows) {
    const std::size_t pieces = (rows.size() + kRowsPerPiece - 1) / kRowsPerPiece;
    const auto range = [&](std::size_t c) {
        return std::pair(c * kRowsPerPiece, std::min(rows.size(), (c + 1) * kRowsPerPiece));
    };
    korvane::format_ahead<FormattedRows>(
        pieces, korvane::format_ahead_workers(),
        [&](std::size_t c, FormattedRows& piece) {
            piece.text.clear();
            piece.at.clear();
            RowFormatter formatter(piece);
            const auto [begin, end] = range(c);
            for (std::size_t k = begin; k < end; ++k) bind_row(formatter, rows[k]);
        },
        [&](std::size_t c, const FormattedRows& piece) {
            row.use_formatted(piece.text.data(), piece.at.data());
            const auto [begin, end] = range(c);
            for (std::size_t k = begin; k < end; ++k) bind_row(row, rows[k]);
            row.use_formatted(nullptr, nullptr);
        });
}

// Table Annotate_Peaklist, then Mass_Tracelist; each trace is released once stored, so the list
// shrinks while the table grows.
auto annotated_database(const std::vector<Chromatogram_Peak_Group_Compound>& peaks, std::list<Mass_Trace>& traces) {
    return [&peaks, &traces](CppSQLite3DB& db) {
        write_table(db, kCreateAnnotate, kAnnotateIndexes, kInsertAnnotate,
                    [&](RowBinder& row) { fill_peak_rows(row, peaks); });
        const char* const trace_index[] = {kTraceIndex};
        write_table(db, kCreateTrace, trace_index, kInsertTrace, [&](RowBinder& row) {
            for (std::int32_t eic_id = 0; !traces.empty(); ++eic_id) {
                const Mass_Trace& t = traces.front();
                row << eic_id << t.Cent_Mass << t.trace_length << t.miss_count;
                row.shape(t.EIC_shape);
                traces.pop_front();
            }
        });
    };
}

// The study's whole database is written while process 0's other cores wait: its pages are copied
// into the file on one of them while this thread goes on inserting.
const char* aligned_vfs() { return korvane::format_ahead_workers() > 0 ? korvane::sqlite::write_behind_vfs() : nullptr; }

auto aligned_database(const std::vector<Chromatogram_Peak_Group_Compound_Align>& rows) {
    return [&rows](CppSQLite3DB& db) {
        // Every row goes into six indexes at scattered places; with SQLite's default cache of 2 MB
        // their pages are written out and read back again and again, most of the insertion's time.
        // The indexes of a study of hundreds of samples take tens of megabytes. A cache beyond them
        // only fills with the table's own pages, which process 0 pays for at its peak.
        db.execDML(aligned_cache_size(rows.size()).c_str());
        try {
            write_table(db, kCreateAlign, kAlignIndexes, kInsertAlign,
                        [&](RowBinder& row) { fill_aligned_rows(row, rows); });
        } catch (const CppSQLite3Exception& e) {
            // The whole study's rows go in here: SQLite running out of memory is the process
            // running out of it, which the caller says as such.
            if (e.errorCode() == SQLITE_NOMEM) throw std::bad_alloc();
            throw;
        }
    };
}

}  // namespace

void OutputAnnotatedGroupedChromatographPeaklist2database(
    std::vector<Chromatogram_Peak_Group_Compound> peaklist_adduct_annotated,
    std::list<Mass_Trace> mass_trace_list, std::string Path, std::string FileName) {
    write_database(Path, FileName, annotated_database(peaklist_adduct_annotated, mass_trace_list));
}

void OutputAlignedAnnotatedGroupedChromatographPeaklist2database(
    std::vector<Chromatogram_Peak_Group_Compound_Align> peaklist_aligned, std::string Path,
    std::string FileName) {
    write_database(Path, FileName, aligned_database(peaklist_aligned), aligned_vfs());
}

void OutputAnnotatedGroupedChromatographPeaklist2database(
    const std::vector<Chromatogram_Peak_Group_Compound>& peaklist_adduct_annotated,
    std::list<Mass_Trace> mass_trace_list, korvane::ResultFile& into) {
    write_database(into, annotated_database(peaklist_adduct_annotated, mass_trace_list));
}

void OutputAlignedAnnotatedGroupedChromatographPeaklist2database(
    const std::vector<Chromatogram_Peak_Group_Compound_Align>& peaklist_aligned, korvane::ResultFile& into) {
    write_database(into, aligned_database(peaklist_aligned), aligned_vfs());
}
