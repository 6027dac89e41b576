/*
 * Reads a result database into an in-memory grid model and tells whether the file under a name has
 * since been replaced. load_result_table opens a uniquely named read-only SQLite connection, and
 * copy_rows fetches every row into one flat row-major vector that ResultTableModel::reset takes
 * over before the connection is removed. The model shows doubles through plain_number, and paints
 * and finds rows by integer keys read with cell_int. Followed_File compares stat-based File_Stamps
 * to decide whether to reload before drawing, and draw_current redraws up to three times while the
 * file keeps changing.
 */
#include "workbench/results/result_grid.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QBrush>
#include <QColor>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

#include "engine/records/error.h"
#include "engine/records/text_util.h"
#include "workbench/results/engine_text.h"
#include "workbench/results/guarded_slot.h"

namespace korvane::wb {

// Rows come back ordered by EIC_ID, so find_row's "first matching row" is the first in that order.
const char* const kAnnotationGridSelect =
    "SELECT EIC_ID,Peak_ID, Apex_MZ, Apex_Pos, Apex_Retention_Time, Apex_Intensity, Peak_Area, Peak_SNR, "
    "Left_Boundary, Right_Boundary, Group_ID, Adduct_Annotation, Compound_ID, Compound_MolecularMass, "
    "Compound_Retention_Time, Compound_Intensity FROM  Annotate_Peaklist Order by EIC_ID";

// The tabs are plain whitespace to SQL; the result has the annotation select's sixteen columns
// followed by four more, twenty in all.
const char* const kAlignmentGridSelect =
    "SELECT EIC_ID,\tPeak_ID,\tApex_MZ,\tApex_Pos,\tApex_Retention_Time,\tApex_Intensity,\tPeak_Area,"
    "\tPeak_SNR,\tLeft_Boundary,\tRight_boundary,\tGroup_ID,\tAdduct_Annotation,\tCompound_ID,"
    "\tCompound_MolecularMass,\tCompound_Retention_Time,\tCompound_Intensity,\tSAMPLE_ID,\tSAMPLE_NAME,"
    "\tAlign_ID,\tAlign_RT FROM Align_Peaklist Order by EIC_ID";

namespace {

// Every load registers a connection of its own name, so an earlier one still registered is never
// reused or replaced.
QString next_connection_name() {
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("korvane_result_grid_%1").arg(counter.fetch_add(1));
}

// Copies every row while the connection is open; returns the driver's error text, empty on success.
QString copy_rows(const QString& connection, const QString& path, const QString& select, ResultTableModel& model) {
    // QSQLITE_OPEN_READONLY makes open fail on a missing file instead of creating an empty
    // database.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) return db.lastError().text();
    QString error;
    {
        // The query model lives in this block so it is destroyed before db.close and the caller's
        // removeDatabase.
        QSqlQueryModel query;
        query.setQuery(select, db);
        while (!query.lastError().isValid() && query.canFetchMore()) query.fetchMore();
        if (query.lastError().isValid()) {
            error = query.lastError().text();
        } else {
            const QSqlRecord header = query.record();
            QStringList names;
            for (int c = 0; c < header.count(); ++c) names << header.fieldName(c);
            std::vector<QVariant> cells;
            // Row-major: 3 rows of 16 columns reserve 48 cells, row r's column c at r * 16 + c.
            cells.reserve(static_cast<std::size_t>(query.rowCount()) * static_cast<std::size_t>(names.size()));
            for (int r = 0; r < query.rowCount(); ++r) {
                const QSqlRecord row = query.record(r);
                for (int c = 0; c < names.size(); ++c) cells.push_back(row.value(c));
            }
            // On a late error the model is not reset; load_result_table then clears it.
            if (query.lastError().isValid())
                error = query.lastError().text();
            else
                model.reset(std::move(names), std::move(cells));
        }
    }
    db.close();
    return error;
}

}  // namespace

// 1156320.5 gives "1156320.500000", then "1156320.5"; 301740 gives "301740.000000", then "301740."
// and "301740"; -0.0000001 rounds to "-0.000000", ends as "-0" and is shown as "0".
QString plain_number(double v) {
    // Infinity and NaN keep QString::number's own text, as fixed format has no digits to trim.
    if (!std::isfinite(v)) return QString::number(v);
    QString text = QString::number(v, 'f', 6);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

int ResultTableModel::rowCount(const QModelIndex& parent) const {
    // With no headers there are no columns, and returning early keeps the division below from
    // dividing by zero.
    if (parent.isValid() || headers_.isEmpty()) return 0;
    return static_cast<int>(cells_.size() / static_cast<std::size_t>(headers_.size()));
}

int ResultTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

const QVariant& ResultTableModel::cell(int row, int column) const {
    static const QVariant none;
    // Out-of-range cells return a static null value, so the returned reference always refers to a
    // live object.
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount()) return none;
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(headers_.size()) +
                  static_cast<std::size_t>(column)];
}

QVariant ResultTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // highlighted_ is sized by reset; the bound check keeps a stale index from reading past it.
    const bool hit = static_cast<std::size_t>(index.row()) < highlighted_.size() && highlighted_[index.row()];
    switch (role) {
        case Qt::DisplayRole: {
            const QVariant& v = cell(index.row(), index.column());
            // Only doubles are reformatted; integers and text are shown as stored.
            return v.typeId() == QMetaType::Double ? QVariant(plain_number(v.toDouble())) : v;
        }
        case Qt::BackgroundRole: return QBrush(hit ? QColor(144, 238, 144) : QColor(Qt::white));
        case Qt::ForegroundRole: return QBrush(QColor(Qt::black));
        default: return {};
    }
}

QVariant ResultTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return section >= 0 && section < headers_.size() ? headers_[section] : QVariant();
    // Rows are numbered from 1 in the vertical header.
    return section + 1;
}

void ResultTableModel::reset(QStringList headers, std::vector<QVariant> cells) {
    beginResetModel();
    headers_ = std::move(headers);
    cells_ = std::move(cells);
    // Every reset starts with no row highlighted.
    highlighted_.assign(static_cast<std::size_t>(rowCount()), 0);
    endResetModel();
}

int ResultTableModel::cell_int(int row, int column) const {
    const QVariant& v = cell(row, column);
    switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return static_cast<int>(v.toLongLong());
        default: {
            // Other values are truncated toward zero: 12.9 gives 12, -3.7 gives -3; text that is
            // no number reads as 0, as does any value outside the int range.
            const double d = std::trunc(v.toDouble());
            return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : 0;
        }
    }
}

void ResultTableModel::paint_rows(int column, std::optional<int> key) {
    const int rows = rowCount();
    // With no key every row is unpainted.
    for (int r = 0; r < rows; ++r) highlighted_[static_cast<std::size_t>(r)] = key && cell_int(r, column) == *key;
    // One signal covers the whole table but names only the colour roles, so views repaint without
    // asking for the display text again.
    if (rows > 0 && columnCount() > 0)
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1), {Qt::BackgroundRole, Qt::ForegroundRole});
}

int ResultTableModel::find_row(const std::vector<int>& columns, const std::vector<int>& keys) const {
    for (int r = 0; r < rowCount(); ++r) {
        // Columns and keys of different lengths match no row, giving -1.
        bool same = columns.size() == keys.size();
        for (std::size_t k = 0; same && k < columns.size(); ++k) same = cell_int(r, columns[k]) == keys[k];
        if (same) return r;
    }
    return -1;
}

File_Stamp file_stamp(const QString& folder, const QString& file_name) {
    const std::string path = korvane::path_join(engine_text(folder), engine_text(file_name));
    struct stat st {};
    // Any missing or unreadable file gives the same empty stamp, so two missing files compare
    // equal.
    if (::stat(path.c_str(), &st) != 0) return {};
    // The file's last status change (ctime): every write sets it, and unlike the time of the last
    // write no program can set it back.
    return {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

void Followed_File::opened(const QString& folder, const QString& file_name) {
    folder_ = folder;
    file_name_ = file_name;
    stamp_ = file_stamp(folder, file_name);
    gone_ = false;
}

bool Followed_File::replaced() const { return file_stamp(folder_, file_name_) != stamp_; }

bool Followed_File::current(const std::function<void()>& reload, const std::function<void()>& gone) {
    const File_Stamp now = file_stamp(folder_, file_name_);
    // An unchanged stamp returns the stored answer, so after a failed reload the file stays "gone"
    // until the name holds something else.
    if (now == stamp_) return !gone_;
    // The stamp is taken before reloading, so a file that failed to load is not retried on every
    // call.
    stamp_ = now;
    // The empty handler drops reload's error text; only whether it threw decides gone_.
    gone_ = !guarded([](const QString&) {}, reload);
    if (gone_) gone();
    return !gone_;
}

void Followed_File::draw_current(const std::function<bool()>& current, const std::function<void()>& draw,
                                 const std::function<void()>& clear) const {
    // Each try calls current again, which reloads the table when the file was replaced during the
    // previous draw.
    for (int tries = 0; tries < 3; ++tries) {
        if (!current()) return;
        draw();
        if (!replaced()) return;
    }
    // Reached only when the file changed after each of three draws.
    clear();
}

void load_result_table(const QString& folder, const QString& file_name, const QString& select,
                       ResultTableModel& model) {
    // Cleared first so a failed open or query leaves the grid empty rather than showing the
    // previous file.
    model.clear();
    const QString path = window_text(korvane::path_join(engine_text(folder), engine_text(file_name)));
    const QString connection = next_connection_name();
    const QString error = copy_rows(connection, path, select, model);
    // Every QSqlDatabase handle of the connection is gone once copy_rows returns.
    QSqlDatabase::removeDatabase(connection);
    if (!error.isEmpty()) {
        model.clear();
        // The message carries both the full path and the driver's own error text.
        throw korvane::Error(engine_text("Could not read " + path + ": " + error));
    }
}

}  // namespace korvane::wb
