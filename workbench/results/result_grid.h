// The rows of a result database as the grids show them: the query runs once and every value is
// copied into a table the grid owns, so no connection stays open (or holds a lock) while the user
// browses. Rows are painted by key (light green with black text) without touching each cell.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvane::wb {

extern const char* const kAnnotationGridSelect;
extern const char* const kAlignmentGridSelect;

// A number as the grids show it, in one plain form whatever its size: no exponent, at most the
// six decimals the result writers store, no trailing zeros ("1156320.5" beside "301740").
QString plain_number(double v);

class ResultTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void reset(QStringList headers, std::vector<QVariant> cells);
    void clear() { reset({}, {}); }
    const QVariant& cell(int row, int column) const;
    // The cell as the queries take it: its number truncated to a whole number (0 when it has none).
    int cell_int(int row, int column) const;
    // Every row white, then the rows whose column holds key (as cell_int reads it) light green.
    void paint_rows(int column, std::optional<int> key);
    // The first row whose cells in columns hold keys (as cell_int reads them); -1 when none does.
    int find_row(const std::vector<int>& columns, const std::vector<int>& keys) const;

private:
    QStringList headers_;
    std::vector<QVariant> cells_;  // row-major
    std::vector<char> highlighted_;
};

// What tells a result file from the one that replaced it under its name: a run renames a new file
// over the old one (another inode), and a file written again in place has another size or time of
// its last status change. exists is false when there is no file under the name (or it cannot be
// looked at).
struct File_Stamp {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const File_Stamp&) const = default;
};
File_Stamp file_stamp(const QString& folder, const QString& file_name);

// The file a page's grid was read from, told apart from one a run of the window renamed over it
// since: the page's plots query the file now under the name, and must not plot its rows against a
// table read from the file it replaced.
class Followed_File {
public:
    // The grid has just been read from folder/file_name.
    void opened(const QString& folder, const QString& file_name);
    // Another file, or none, is under the name now.
    bool replaced() const;
    // Whether the grid's table comes from the file now under the name; a file since replaced is
    // read again with reload first. When reload throws, gone empties the page, and the answer stays
    // false until the name holds another file again.
    bool current(const std::function<void()>& reload, const std::function<void()>& gone);
    // Draws with draw once current says the table is the file's; a file replaced while the panes
    // were drawn is read and drawn again, and after three such tries clear empties the panes.
    void draw_current(const std::function<bool()>& current, const std::function<void()>& draw,
                      const std::function<void()>& clear) const;

private:
    QString folder_, file_name_;
    File_Stamp stamp_;
    bool gone_ = false;
};

// Runs select on folder/file_name, opened read-only so that a missing file is reported rather than
// created empty, and fills model with the columns and rows. Throws std::runtime_error carrying the
// driver's message; model is then left empty.
void load_result_table(const QString& folder, const QString& file_name, const QString& select,
                       ResultTableModel& model);

}  // namespace korvane::wb
