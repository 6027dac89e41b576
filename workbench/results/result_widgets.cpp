/*
 * Builds the graph panes and row grids the result pages share, plus small widget factories and the
 * default dialogs. A pane is made once by make_pane. Each redraw then goes through reset_pane and
 * draw_pane, or through clear_with_note when there is nothing to show. Grid rows reach the page
 * through on_current_row_change. The flag that select_grid_row and reload_keeping_row raise is the
 * one that handler reads as quiet, so a row the page selects itself is not plotted a second time
 * by the handler.
 */
#include "workbench/results/result_widgets.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <qcustomplot.h>

#include "workbench/results/guarded_slot.h"
#include "workbench/results/plot_frame.h"
#include "workbench/results/result_grid.h"

namespace korvane::wb {

namespace {

// More entries than this would run out of a pane of a usable height.
constexpr int kLegendEntries = 8;

}  // namespace

Pane make_pane(const QString& object_name, QWidget* parent) {
    Pane p;
    p.plot = new QCustomPlot(parent);
    p.plot->setObjectName(object_name);
    p.plot->setMinimumSize(300, 200);
    p.title = add_elided_title(p.plot, 10);
    // The mouse drags and wheel-zooms both axes; rescaleAxes on the next draw brings the full
    // range back.
    p.plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // Intensities in full ("2000000"), never with a power of ten, which the default format adds
    // from a million on.
    p.plot->yAxis->setNumberFormat(QStringLiteral("g"));
    // With the "g" format a power of ten appears only once the exponent reaches the precision, so
    // with 15 digits 2000000 prints in full and only values from 1e15 on get an exponent.
    p.plot->yAxis->setNumberPrecision(15);
    keep_tick_labels_apart(p.plot);
    place_legend_beside(p.plot);
    return p;
}

void reset_pane(const Pane& p) {
    // Graphs and items such as notes are removed before the empty note is cleared, so a pane drawn
    // afresh keeps nothing from the last one.
    p.plot->clearGraphs();
    p.plot->clearItems();
    set_empty_note(p.plot, QString());
}

void draw_pane(const Pane& p, const PlotPane& pane) {
    p.title->setText(pane.title);
    p.plot->xAxis->setLabel(pane.xTitle);
    p.plot->yAxis->setLabel(pane.yTitle);
    // Collects the points of every stick curve, across all curves, so fit_stick_axes can fit the
    // axes to all sticks at once.
    std::vector<double> stick_x, stick_y;
    for (const PlotCurve& c : pane.curves) {
        QCPGraph* g = p.plot->addGraph();
        g->setPen(QPen(c.color));
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        g->setLineStyle(c.sticks ? QCPGraph::lsImpulse : QCPGraph::lsLine);
        g->setData(QVector<double>(c.x.begin(), c.x.end()), QVector<double>(c.y.begin(), c.y.end()));
        g->setName(c.label);
        // A curve without a label still draws but takes no legend entry.
        if (c.label.isEmpty()) g->removeFromLegend();
        if (!c.sticks) continue;
        stick_x.insert(stick_x.end(), c.x.begin(), c.x.end());
        stick_y.insert(stick_y.end(), c.y.begin(), c.y.end());
    }
    // Runs after all graphs exist, so the legend is built from the final set, capped at
    // kLegendEntries.
    update_legend(p.plot, kLegendEntries);
    // rescaleAxes fits every graph first; fit_stick_axes then overrides that fit only when at
    // least one stick curve had points.
    p.plot->rescaleAxes();
    if (!stick_x.empty()) fit_stick_axes(p.plot, stick_x, stick_y);
    // Checked once all graphs are set; a pane with an empty emptyNote falls back to
    // kNothingToPlot.
    if (!plot_has_points(p.plot)) set_empty_note(p.plot, pane.emptyNote.isEmpty() ? kNothingToPlot : pane.emptyNote);
    p.plot->replot();
}

void clear_and_replot(const Pane& p) { clear_with_note(p, kNothingToPlot); }

void clear_with_note(const Pane& p, const QString& note) {
    reset_pane(p);
    p.title->setText(QString());
    // Called after reset_pane has removed the graphs, so the legend loses the entries of the
    // graphs just removed.
    update_legend(p.plot, kLegendEntries);
    set_empty_note(p.plot, note);
    p.plot->replot();
}

namespace {

// A grid of whole rows: Home and End go to the first and last row (as Ctrl+Home and Ctrl+End
// do), not to the first and last column of the current row.
class RowGrid : public QTableView {
public:
    using QTableView::QTableView;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override {
        // QTableView jumps to the first or last row only when Ctrl is held; adding it makes a bare
        // Home or End do the same. Every other cursor action passes through unchanged.
        if (action == MoveHome || action == MoveEnd) modifiers |= Qt::ControlModifier;
        return QTableView::moveCursor(action, modifiers);
    }
};

}  // namespace

QTableView* make_grid(const QString& object_name, ResultTableModel* model, QWidget* parent) {
    auto* grid = new RowGrid(parent);
    grid->setObjectName(object_name);
    grid->setModel(model);
    // No editing and a single whole selected row, so the current row and the selected row stay the
    // same row that shown_row reports.
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->setVisible(false);
    // Rows as tall as their text needs, so that a pane's height shows as many as it can.
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 8);
    return grid;
}

void arrange_grid_columns(QTableView* grid, const std::vector<int>& key_columns) {
    QHeaderView* header = grid->horizontalHeader();
    // Walking logical indexes upward and moving each to its own position undoes any earlier
    // arrangement, so repeated calls start from the model's order. Without this, moves from a
    // previous call would compound.
    for (int logical = 0; logical < header->count(); ++logical) header->moveSection(header->visualIndex(logical), logical);
    int target = 0;
    for (int logical : key_columns)
        if (logical < header->count()) header->moveSection(header->visualIndex(logical), target++);
    // Sizes the columns after they are moved, so the order does not affect the widths.
    grid->resizeColumnsToContents();
}

void on_current_row_change(QTableView* grid, QObject* context, const bool* quiet, std::function<void(int)> on_row,
                           std::function<void(const QString&)> report) {
    // Needs the grid's selection model, which exists once make_grid has set the model.
    connect_guarded(
        grid->selectionModel(), &QItemSelectionModel::currentRowChanged, context,
        [quiet, on_row = std::move(on_row)](const QModelIndex& current) {
            // An invalid current index, as after the model is emptied, is ignored.
            if (!*quiet && current.isValid()) on_row(current.row());
        },
        std::move(report));
}

void select_grid_row(QTableView* grid, int row, bool* selecting) {
    *selecting = true;
    // The flag is lowered right after the call, so later row moves by the user are handed to
    // on_row again.
    grid->selectRow(row);
    *selecting = false;
}

void reload_keeping_row(QTableView* grid, ResultTableModel& model, const QString& folder, const QString& file_name,
                        const QString& select, const std::vector<int>& key_columns, bool* selecting) {
    // The key cells of the shown row are read before the reload replaces the model's contents. A
    // row out of range leaves keys empty, so the first row is taken.
    const int row = shown_row(grid);
    std::vector<int> keys;
    if (row >= 0 && row < model.rowCount())
        for (int column : key_columns) keys.push_back(model.cell_int(row, column));
    load_result_table(folder, file_name, select, model);
    // An empty table selects nothing and leaves the grid without a current row.
    if (model.rowCount() == 0) return;
    // A key match selects the same record again; no match, or no keys, falls back to row 0.
    const int kept = keys.empty() ? -1 : model.find_row(key_columns, keys);
    select_grid_row(grid, kept >= 0 ? kept : 0, selecting);
}

std::optional<QFileInfo> one_chosen_file(const std::optional<QStringList>& files, QLineEdit* path_box,
                                         const std::function<void(const QString&)>& show_message,
                                         const QString& none_message) {
    // A cancelled dialog leaves path_box as it was.
    if (!files) return std::nullopt;
    if (files->size() != 1) {
        path_box->clear();
        show_message(none_message);
        return std::nullopt;
    }
    path_box->setText(files->front());
    return QFileInfo(files->front());
}

int shown_row(const QTableView* grid) {
    // The current index is preferred; the selection is consulted only when no cell is current.
    if (grid->currentIndex().isValid()) return grid->currentIndex().row();
    const QModelIndexList selected = grid->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.front().row();
}

QRadioButton* make_radio(const QString& text, const QString& object_name, QButtonGroup* group, QLayout* layout,
                         bool checked) {
    auto* b = new QRadioButton(text);
    b->setObjectName(object_name);
    b->setChecked(checked);
    group->addButton(b);
    layout->addWidget(b);
    return b;
}

QPushButton* make_button(const QString& text, const QString& object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(object_name);
    return b;
}

QLineEdit* make_box(const QString& text, const QString& object_name, bool read_only) {
    auto* e = new QLineEdit(text);
    e->setObjectName(object_name);
    e->setReadOnly(read_only);
    return e;
}

void default_message(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, parent);
    // Blocks in its own event loop until the user presses Ok.
    box.exec();
}

std::optional<QStringList> default_open_dialog(QWidget* parent, const QString& title, const QString& start,
                                               const QString& filter) {
    QFileDialog dialog(parent, title, start, filter);
    // Allows one existing file, yet one_chosen_file still checks the count of the list returned.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.selectedFiles();
}


}  // namespace korvane::wb
