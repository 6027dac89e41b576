/*
 * Shows an aligned result database as a grid of rows and two plots of the selected row: one pane
 * with the row's aligned peaks across samples, the other with the row's peak, group or compound in
 * its own sample. Choosing a file stores its folder and name, registers it with followed_, loads
 * the grid and selects row 0. Row changes and radio toggles all end in redraw, which does nothing
 * until a file name is set. Before plotRoutine queries the engine, redraw checks through
 * tableIsCurrent that the grid still matches the file on disk. The selecting_ flag is shared with
 * the grid helpers so that selectRow's own row move does not plot a second time.
 */
#include "workbench/results/alignment_result_tab.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "workbench/engine/korvane_engine.h"
#include "workbench/results/guarded_slot.h"
#include "workbench/results/result_grid.h"
#include "workbench/results/result_plot_data.h"
#include "workbench/results/result_widgets.h"

using namespace korvane::wb;

namespace {

// Positions of the grid query's columns.
constexpr int kEicColumn = 0, kPeakColumn = 1, kMzColumn = 2, kGroupColumn = 10, kAnnotationColumn = 11,
              kCompoundColumn = 12, kSampleIdColumn = 16, kSampleNameColumn = 17, kAlignIdColumn = 18;

// The sample and its alignment next to the peak's identity.
void arrange_columns(QTableView* grid) {
    // Called after the first load and after every reload, so a fresh table gets the same column
    // arrangement, with the sample name and alignment id near the peak's identity.
    arrange_grid_columns(grid, {kEicColumn, kPeakColumn, kMzColumn, kSampleNameColumn, kAlignIdColumn, kGroupColumn,
                                kCompoundColumn, kAnnotationColumn});
}

}  // namespace

// Widget pointers created in buildUi; the layouts give the widgets their Qt parents, and the
// destructor deletes only this struct.
struct AlignmentResultTab::Ui {
    QLineEdit* alignFileTextBox;
    QWidget* gridPanel;
    QWidget* plotPanel;
    ResultTableModel* model;
    QTableView* grid;
    QRadioButton *peakPlot, *groupPlot, *compoundPlot;
    QRadioButton *standard, *nomalized;
    QRadioButton *scanNumber, *rtOriginal, *rtCorrected;
    // aligned gets every sample's peaks for the row's alignment; perSample gets the row's own
    // sample.
    Pane aligned, perSample;
};

AlignmentResultTab::AlignmentResultTab(CKORVANE_Engine* engine, std::function<QString()> runOutputFolder,
                                       QWidget* parent)
    : QWidget(parent), engine_(engine), runOutputFolder_(std::move(runOutputFolder)) {
    // Public std::function members with defaults, so a caller can replace them after construction;
    // they are set before buildUi because the slots connected there call them.
    showMessage = [this](const QString& text) { default_message(this, text); };
    openFileDialog = [this](const QString& title, const QString& start, const QString& filter) {
        return default_open_dialog(this, title, start, filter);
    };
    buildUi();
}

AlignmentResultTab::~AlignmentResultTab() { delete ui_; }

void AlignmentResultTab::buildUi() {
    ui_ = new Ui;
    auto* top = new QVBoxLayout(this);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel(QStringLiteral("Select Aligned Result (.aligndb) File :")));
    ui_->alignFileTextBox = make_box(QString(), QStringLiteral("alignFileTextBox"), true);
    fileRow->addWidget(ui_->alignFileTextBox, 1);
    auto* browse = make_button(QStringLiteral("Browse"), QStringLiteral("alignBrowseButton"));
    fileRow->addWidget(browse);
    top->addLayout(fileRow);

    // The grid sits above the plots; each panel takes half of a vertical splitter.
    auto* splitter = new QSplitter(Qt::Vertical);
    top->addWidget(splitter, 1);
    ui_->gridPanel = new QWidget;
    ui_->gridPanel->setObjectName(QStringLiteral("alignGridPanel"));
    auto* gridLayout = new QVBoxLayout(ui_->gridPanel);
    ui_->model = new ResultTableModel(this);
    ui_->grid = make_grid(QStringLiteral("alignDataGridView"), ui_->model, ui_->gridPanel);
    gridLayout->addWidget(ui_->grid);
    splitter->addWidget(ui_->gridPanel);

    ui_->plotPanel = new QWidget;
    ui_->plotPanel->setObjectName(QStringLiteral("alignPlotPanel"));
    auto* plotLayout = new QVBoxLayout(ui_->plotPanel);
    auto* radios = new QHBoxLayout;
    auto* modeGroup = new QButtonGroup(this);
    ui_->peakPlot =
        make_radio(QStringLiteral("Peak Plot"), QStringLiteral("alignPeakPlotRadioButton"), modeGroup, radios, true);
    ui_->groupPlot = make_radio(QStringLiteral("Group Plot"), QStringLiteral("alignGroupPlotRadioButton"), modeGroup, radios);
    ui_->compoundPlot =
        make_radio(QStringLiteral("Compound Plot"), QStringLiteral("alignCompoundPlotRadioButton"), modeGroup, radios);
    radios->addSpacing(20);
    auto* scaleGroup = new QButtonGroup(this);
    ui_->standard =
        make_radio(QStringLiteral("Standard"), QStringLiteral("alignStandardRadioButton"), scaleGroup, radios, true);
    ui_->nomalized = make_radio(QStringLiteral("Nomalized"), QStringLiteral("alignNomalizedRadioButton"), scaleGroup, radios);
    radios->addSpacing(20);
    auto* xGroup = new QButtonGroup(this);
    ui_->scanNumber =
        make_radio(QStringLiteral("Scan Number"), QStringLiteral("alignScanNumberRadioButton"), xGroup, radios, true);
    ui_->rtOriginal = make_radio(QStringLiteral("RT_Original"), QStringLiteral("rtOriginalRadioButton"), xGroup, radios);
    ui_->rtCorrected = make_radio(QStringLiteral("RT_Corrected"), QStringLiteral("rtCorrectedRadioButton"), xGroup, radios);
    radios->addStretch(1);
    plotLayout->addLayout(radios);
    auto* panes = new QHBoxLayout;
    ui_->aligned = make_pane(QStringLiteral("alignedGraph"), ui_->plotPanel);
    ui_->perSample = make_pane(QStringLiteral("perSampleGraph"), ui_->plotPanel);
    panes->addWidget(ui_->aligned.plot);
    panes->addWidget(ui_->perSample.plot);
    plotLayout->addLayout(panes, 1);
    splitter->addWidget(ui_->plotPanel);

    // Both panels stay hidden until a database has been read; browseAlignDatabase and
    // tableIsCurrent show them.
    ui_->gridPanel->setVisible(false);
    ui_->plotPanel->setVisible(false);

    const auto report = [this](const QString& what) { showMessage(what); };
    // report sends an error caught in a guarded slot to showMessage, whatever function is
    // installed there at the time.
    connect_guarded(browse, &QPushButton::clicked, this, [this] { browseAlignDatabase(); }, report);
    // A click moves the current row too: both run the plot routine through this one path.
    on_current_row_change(ui_->grid, this, &selecting_, [this](int row) { selectRow(row); }, report);
    // Within an exclusive group, toggled fires twice on each switch: once false for the old button
    // and once true for the new one. For example, going from Peak Plot to Group Plot emits false
    // on peakPlot and true on groupPlot. The on check lets only the second of these replot.
    for (QRadioButton* b : {ui_->peakPlot, ui_->groupPlot, ui_->compoundPlot, ui_->standard, ui_->nomalized,
                            ui_->scanNumber, ui_->rtOriginal, ui_->rtCorrected})
        connect_guarded(
            b, &QRadioButton::toggled, this,
            [this](bool on) {
                if (on) plotSelectedRow();
            },
            report);
}

void AlignmentResultTab::browseAlignDatabase() {
    // Without an engine nothing could be queried, so the dialog is not even opened.
    if (!engine_) return;
    // The dialog opens in the run's output folder when a provider was given, and in an empty start
    // folder otherwise.
    const auto info = one_chosen_file(openFileDialog(QStringLiteral("Select a Aligned Result File"),
                                                     runOutputFolder_ ? runOutputFolder_() : QString(),
                                                     QStringLiteral("aligndb Files (*.aligndb)")),
                                      ui_->alignFileTextBox, showMessage,
                                      QStringLiteral("Please select the aligndb(.aligndb) file(s)!"));
    if (!info) return;
    // The names are stored before followed_.opened and before the load, because redraw and
    // tableIsCurrent read these members.
    alignFolderName_ = info->path();
    alignFileName_ = info->fileName();
    followed_.opened(alignFolderName_, alignFileName_);
    const auto unreadable = [this](const QString& what) {
        clearPanes();
        showMessage(what);
    };
    // When the load throws, the panes are emptied and the message shown, and the function returns
    // before the columns are arranged, the panels are shown or row 0 is plotted.
    if (!guarded(unreadable, [&] { populateAlignGrid(alignFolderName_, alignFileName_); })) return;
    arrange_columns(ui_->grid);
    ui_->gridPanel->setVisible(true);
    ui_->plotPanel->setVisible(true);
    // With an empty table, row 0 is not below rowCount, so no row is selected; plotRoutine then
    // finds no shown row and empties the panes.
    selectRow(0);
}

void AlignmentResultTab::populateAlignGrid(const QString& DataPath1, const QString& DataFile1) {
    load_result_table(DataPath1, DataFile1, QString::fromLatin1(kAlignmentGridSelect), *ui_->model);
}

void AlignmentResultTab::selectRow(int row) {
    // A negative row (no current row) changes nothing.
    if (row < 0) return;
    ui_->plotPanel->setVisible(true);
    // selecting_ marks this move as the page's own, so the row-change handler does not plot; the
    // plot happens once, on the next line.
    if (row < ui_->model->rowCount()) select_grid_row(ui_->grid, row, &selecting_);
    plotSelectedRow();
}

void AlignmentResultTab::plotSelectedRow() { redraw(false); }

void AlignmentResultTab::redraw(bool quiet) {
    // Guards both paths into drawing: no engine, or no database chosen yet.
    if (!engine_ || alignFileName_.isEmpty()) return;
    guarded(
        [this, quiet](const QString& what) {
            // A failed routine stops with the panes emptied but still titled for the row shown before.
            clearPanes();
            if (!quiet) showMessage(QStringLiteral("Could not plot the selected row: ") + what);
        },
        [this] {
            // The queries read the file now under the database's name: a table read from the file
            // it replaced would plot one file's rows against another's. A file replaced while the
            // panes were drawn is read again and drawn again.
            followed_.draw_current([this] { return tableIsCurrent(); }, [this] { plotRoutine(); },
                                   [this] { clearPanes(); });
        });
}

// Redraws only when followed_ reports that the file under the stored name has changed since it was
// read.
void AlignmentResultTab::followReplacedFile() {
    // Quiet: a box of the page's own would come before the run's message.
    if (engine_ && !alignFileName_.isEmpty() && followed_.replaced()) redraw(true);
}

// The three key columns pick out the same row in the reloaded table. On failure the panes are
// emptied and the aligned pane alone carries kFileGoneNote.
bool AlignmentResultTab::tableIsCurrent() {
    // An aligned row is named by its sample, its trace and its number on that trace.
    return followed_.current(
        [this] {
            reload_keeping_row(ui_->grid, *ui_->model, alignFolderName_, alignFileName_,
                               QString::fromLatin1(kAlignmentGridSelect), {kSampleIdColumn, kEicColumn, kPeakColumn},
                               &selecting_);
            arrange_columns(ui_->grid);
            ui_->gridPanel->setVisible(true);
            ui_->plotPanel->setVisible(true);
        },
        [this] {
            clearPanes();
            clear_with_note(ui_->aligned, kFileGoneNote);
        });
}

// Empties both panes and replots them, so what they showed before disappears at once.
void AlignmentResultTab::clearPanes() {
    for (const Pane* p : {&ui_->aligned, &ui_->perSample}) clear_and_replot(*p);
}

void AlignmentResultTab::plotRoutine() {
    ResultTableModel* model = ui_->model;
    // shown_row may give a row at or past rowCount, which the check below catches.
    const int row = shown_row(ui_->grid);
    // 1. Empty panes, no row coloured; with no row to show, nothing at all (no title either).
    reset_pane(ui_->aligned);
    reset_pane(ui_->perSample);
    // Clears the colouring left by the previous row before the row's alignment is painted.
    model->paint_rows(0, std::nullopt);
    if (row < 0 || row >= model->rowCount()) {
        clearPanes();
        return;
    }
    const std::string path = engine_text(alignFolderName_);
    const std::string file = engine_text(alignFileName_);
    const int eic_id = model->cell_int(row, kEicColumn);
    const int peak_id = model->cell_int(row, kPeakColumn);
    const int group_id = model->cell_int(row, kGroupColumn);
    const int compound_id = model->cell_int(row, kCompoundColumn);
    const int sample_id = model->cell_int(row, kSampleIdColumn);
    const QString sample_name = model->cell(row, kSampleNameColumn).toString();
    const int align_id = model->cell_int(row, kAlignIdColumn);

    // 2. The row's aligned feature, or the peak alone when it was not aligned.
    std::vector<Chromatogram_Peak_Group_Compound_Align> aligned;
    // An alignment id of 0 marks a row that was not aligned; only its own peak, found by sample,
    // trace and peak number, goes into the aligned pane.
    if (align_id == 0) {
        engine_->Engine_Query_ChromatographPeak_FromAlignDataBase(path, file, sample_id, eic_id, peak_id, aligned);
    } else {
        // Colours every grid row that shares this alignment id, then fetches their peaks across
        // samples.
        model->paint_rows(kAlignIdColumn, align_id);
        engine_->Engine_Query_AlignedAnnotatedGroupedChromatographPeaklist_FromAlignDataBase(path, file, align_id,
                                                                                             aligned);
    }

    // 3. The row's peak, group or compound in its own sample.
    const PlotMode mode = ui_->groupPlot->isChecked()      ? PlotMode::GroupPlot
                          : ui_->compoundPlot->isChecked() ? PlotMode::CompoundPlot
                                                           : PlotMode::PeakPlot;
    std::vector<Chromatogram_Peak_Group_Compound_Align> per_sample;
    // Group mode queries whatever group id the row holds. Compound mode with compound id 0 falls
    // through to the single-peak query, as Peak Plot does.
    if (mode == PlotMode::GroupPlot)
        engine_->Engine_Query_GroupedChromatographPeaklist_FromAlignDataBase(path, file, sample_id, group_id, per_sample);
    else if (mode == PlotMode::CompoundPlot && compound_id != 0)
        engine_->Engine_Query_AnnotatedGroupedChromatographPeaklist_FromAlignDataBase(path, file, sample_id,
                                                                                      compound_id, per_sample);
    else
        engine_->Engine_Query_ChromatographPeak_FromAlignDataBase(path, file, sample_id, eic_id, peak_id, per_sample);

    // 4. Both panes drawn.
    const XAxisMode x_mode = ui_->rtCorrected->isChecked()  ? XAxisMode::RetentionTimeCorrected
                             : ui_->rtOriginal->isChecked() ? XAxisMode::RetentionTime
                                                            : XAxisMode::ScanNumber;
    const ScaleMode scale = ui_->nomalized->isChecked() ? ScaleMode::Nomalized : ScaleMode::Standard;
    // The aligned pane is titled with the alignment id cell as text, and the per-sample pane with
    // the sample name.
    draw_pane(ui_->aligned, aligned_pane(aligned, x_mode, scale, model->cell(row, kAlignIdColumn).toString()));
    draw_pane(ui_->perSample, per_sample_pane(per_sample, mode, x_mode, scale, sample_name));
}
