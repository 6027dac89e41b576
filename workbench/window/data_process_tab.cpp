/*
 * Builds the data-processing page. It has rows for choosing the sample files and the configuration
 * folder, a file grid with Process and Align marks and header check boxes, a run mode choice with
 * its buttons and CPU box, and a progress bar, all beside the sample plot panel. Browse fills
 * Result_Data_Load1 and the text box, and Load Data turns that list into grid rows and shows the
 * run panel. Each Process mark changes checkboxCount, which the run code checks before starting.
 * The dialogs are callable members set by installDialogs, and the started, progress and finished
 * signals of the RunControl drive the cursor, the bar and the end of a run.
 */
#include "workbench/window/data_process_tab.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QStyle>
#include <QVBoxLayout>

#include "workbench/engine/korvane_engine.h"
#include "workbench/results/guarded_slot.h"
#include "workbench/window/form_util.h"

using namespace korvane::wb::form;
using korvane::wb::connect_guarded;

namespace {

// Where a header check box sits: 2 px right of and 4 px below its header cell's corner.
constexpr int kHeaderBoxLeft = 2, kHeaderBoxTop = 4, kHeaderBoxSize = 15;
// The designed widths of the mark columns; the file names take what they leave of 250 pixels.
constexpr int kDesignedProcessWidth = 60, kDesignedAlignWidth = 45;
// 250 - 60 - 45 leaves 145 pixels for the file name column.
constexpr int kFileNameWidth = 250 - kDesignedProcessWidth - kDesignedAlignWidth;

// A mark column wide enough for its header box and, to the right of it, its title.
int mark_column_width(const QHeaderView* header, int column) {
    // Trimmed, so the leading spaces in the mark titles do not count toward the width.
    const QString title = header->model()->headerData(column, Qt::Horizontal).toString().trimmed();
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Box offset, box size and a 4 pixel gap give 21 pixels before the title. For example, a 50
    // pixel title with a 3 pixel header margin gives 21 + 50 + 6 = 77.
    return kHeaderBoxLeft + kHeaderBoxSize + 4 + header->fontMetrics().horizontalAdvance(title) + 2 * margin;
}

}  // namespace

DataProcessTab::DataProcessTab(CKORVANE_Engine* engine, QWidget* parent)
    : QWidget(parent), engine_(engine), run_(engine) {
    setObjectName("dataProcessTab");
    installDialogs();
    QGridLayout* top = buildInputRows();
    runPanel = new QWidget;
    runPanel->setObjectName("panel1");
    // A fixed width, so the grid columns and header boxes keep the positions computed on load.
    runPanel->setFixedWidth(340);
    auto* run = new QVBoxLayout(runPanel);
    buildFileGrid(run);
    buildRunModes(run);
    buildRunButtons(run);
    progressBar1 = new QProgressBar;
    progressBar1->setObjectName("progressBar1");
    // Hidden until runStarted shows it for a batch run.
    progressBar1->hide();
    run->addWidget(progressBar1);
    run->addStretch();
    // Shown only once Load Data has filled the grid.
    runPanel->hide();
    // Must come before the body layout, which adds plotPanel.
    buildSamplePlotPanel();

    auto* body = new QHBoxLayout;
    // Held to the left: aligned only to the top, the panel would sit centred in the row while the
    // plot panel is hidden and jump left when a file is first clicked.
    body->addWidget(runPanel, 0, Qt::AlignTop | Qt::AlignLeft);
    // Stretch factor 1 gives all spare width to the plot panel.
    body->addWidget(plotPanel, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(body, 1);

    // An exception thrown in any of these handlers is passed to reportError instead of escaping
    // the event loop.
    const auto report = [this](const QString& what) { reportError(what); };
    connect_guarded(&run_, &RunControl::started, this, [this](RunControl::Kind kind) { runStarted(kind); }, report);
    // Progress values go straight to the bar, which runStarted has set to the range 0 to 100.
    connect(&run_, &RunControl::progress, progressBar1, &QProgressBar::setValue);
    connect_guarded(
        &run_, &RunControl::finished, this, [this](const RunControl::Ending& ending) { runEnded(ending); }, report);
}

// Stops the run and waits for it, dropping any ending not yet reported, so no message appears for
// a page being destroyed.
DataProcessTab::~DataProcessTab() { endRunNow(); }

void DataProcessTab::installDialogs() {
    showMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
        box.exec();
    };
    // Returns nothing on cancel, and otherwise the list of chosen existing files.
    openFilesDialog = [this](const QString& title, const QString& filter) -> std::optional<QStringList> {
        QFileDialog dialog(this, title, QString(), filter);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.selectedFiles();
    };
    folderDialog = [this](const QString& proposed) {
        // A cancelled dialog returns an empty string, and the proposed folder is returned in its
        // place.
        const QString chosen = QFileDialog::getExistingDirectory(this, QString(), proposed);
        return chosen.isEmpty() ? proposed : chosen;
    };
    // The boxes about the run close themselves when it ends: what they ask or say no longer holds.
    askQuestion = [this](const QString& text) -> std::optional<bool> {
        QMessageBox box(QMessageBox::Question, QStringLiteral("KORVANE"), text, QMessageBox::Yes | QMessageBox::No,
                        this);
        // No is the default, so pressing Enter does not stop a run.
        box.setDefaultButton(QMessageBox::No);
        bool withdrawn = false;
        // The connection has the box as context and ends when the box is destroyed. A run that
        // finishes while the question is open closes it, and the caller gets nothing, which
        // confirmStopBeforeLeaving treats as No.
        connect(&run_, &RunControl::finished, &box, [&box, &withdrawn] {
            withdrawn = true;
            box.done(QMessageBox::NoButton);
        });
        const int answer = box.exec();
        if (withdrawn) return std::nullopt;
        return answer == QMessageBox::Yes;
    };
    showBusyNotice = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
        // The busy notice likewise closes itself when the run finishes, so runInputsReady can
        // report the ending right after.
        connect(&run_, &RunControl::finished, &box, [&box] { box.done(QMessageBox::NoButton); });
        box.exec();
    };
}

QString DataProcessTab::configBoxText() const { return configFileTextBox->text(); }

// The sample files and the configuration folder, each with its box and buttons.
QGridLayout* DataProcessTab::buildInputRows() {
    auto* top = new QGridLayout;
    textBox1 = new QPlainTextEdit;
    textBox1->setObjectName("textBox1");
    textBox1->setReadOnly(true);
    // A fixed 60 pixel height for the list of chosen paths.
    textBox1->setFixedHeight(60);
    auto* browse = new QPushButton("Browse");
    browse->setObjectName("DataLoadBrowseButton");
    auto* load = new QPushButton("Load Data");
    load->setObjectName("LoadDataFileButton");
    configFileTextBox = new QLineEdit;
    configFileTextBox->setObjectName("configFileTextBox");
    configFileTextBox->setReadOnly(true);
    auto* configBrowse = new QPushButton("Browse");
    configBrowse->setObjectName("configFileButton");
    top->addWidget(new QLabel("Input LCMS File(s) :"), 0, 0);
    top->addWidget(textBox1, 0, 1);
    top->addWidget(browse, 0, 2);
    top->addWidget(load, 0, 3);
    top->addWidget(new QLabel("Configuration Folder :"), 1, 0);
    top->addWidget(configFileTextBox, 1, 1);
    top->addWidget(configBrowse, 1, 2);
    const auto report = [this](const QString& what) { reportError(what); };
    connect_guarded(browse, &QPushButton::clicked, this, [this] { DataLoadBrowseButton_Click(); }, report);
    connect_guarded(load, &QPushButton::clicked, this, [this] { LoadDataFileButton_Click(); }, report);
    connect_guarded(configBrowse, &QPushButton::clicked, this, [this] { configFileButton_Click(); }, report);
    return top;
}

void DataProcessTab::buildFileGrid(QVBoxLayout* run) {
    // Four columns and no rows until Load Data sets the count.
    dataGridView1 = new QTableWidget(0, 4);
    dataGridView1->setObjectName("dataGridView1");
    // The leading spaces leave room at the left of the mark titles for the header boxes.
    dataGridView1->setHorizontalHeaderLabels({"File Name", "Folder Name", "   Process", "   Align"});
    dataGridView1->verticalHeader()->hide();
    // Fixed section sizes keep each header box over its column, since the boxes are placed once
    // from the section positions.
    dataGridView1->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dataGridView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The header boxes sit at the left of the mark columns; their titles keep right of them.
    for (int column : {kProcessColumn, kAlignColumn})
        dataGridView1->horizontalHeaderItem(column)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    dataGridView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dataGridView1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Sorting stays off, so grid rows keep the order of Result_Data_Load1, and readMarkedFiles
    // reads the marks row by row.
    dataGridView1->setSortingEnabled(false);
    dataGridView1->setMinimumHeight(420);
    run->addWidget(dataGridView1);
    const auto report = [this](const QString& what) { reportError(what); };
    connect_guarded(
        dataGridView1, &QTableWidget::cellClicked, this,
        [this](int row, int column) { dataGridView1_CellClick(row, column); }, report);
    // A key that moves the current row among the file names (arrows, Page Up/Down) shows that
    // sample as a click does; a click is left to its own handler, which comes on release.
    connect_guarded(
        dataGridView1, &QTableWidget::currentCellChanged, this,
        [this](int row, int column) {
            // No mouse button is down, so the move came from a key; a click's own cellClicked
            // handler shows the sample instead.
            const bool by_key = QGuiApplication::mouseButtons() == Qt::NoButton;
            // Row -1, as after setCurrentItem(nullptr), is ignored, and so is the row already
            // recorded in shownRow_.
            if (row >= 0 && row != shownRow_ && column == kFileNameColumn && by_key) showSample(row);
        },
        report);
}

void DataProcessTab::buildRunModes(QVBoxLayout* run) {
    batchRunRadioButton = new QRadioButton("Batch Run");
    batchRunRadioButton->setObjectName("batchRunRadioButton");
    batchRunRadioButton->setChecked(true);
    mpiRunRadioButton = new QRadioButton("Parallel Run");
    mpiRunRadioButton->setObjectName("mpiRunRadioButton");
    auto* modes = new QHBoxLayout;
    modes->addWidget(batchRunRadioButton);
    modes->addWidget(mpiRunRadioButton);
    run->addLayout(modes);
    // In the auto-exclusive pair, this button toggles on every mode change in either direction, so
    // one connection covers both modes.
    connect(batchRunRadioButton, &QRadioButton::toggled, this, [this] {
        showRunModeControls();
        // Hides the bar of the last run when the mode changes.
        dropRunBar();
    });
}

void DataProcessTab::showRunModeControls() {
    const bool batch = batchRunRadioButton->isChecked();
    batchButton->setVisible(batch);
    mpiButton->setVisible(!batch);
    label32->setVisible(!batch);
    cpuNumberTextBox->setVisible(!batch);
}

void DataProcessTab::dropRunBar() {
    // The bar is not hidden during a run; the flag set here makes runEnded hide it once the run is
    // over.
    if (run_.busy()) {
        dropBarAtRunEnd_ = true;
        return;
    }
    progressBar1->hide();
    progressBar1->setValue(0);
}

// The two run buttons and the CPU box, all hidden until the grid is filled.
void DataProcessTab::buildRunButtons(QVBoxLayout* run) {
    batchButton = new QPushButton("Batch Run");
    batchButton->setObjectName("batchButton");
    mpiButton = new QPushButton("Parallel Run");
    mpiButton->setObjectName("mpiButton");
    label32 = new QLabel("CPU#:");
    label32->setObjectName("label32");
    // Two processes by default; readCpuCount accepts any whole number from 1 up.
    cpuNumberTextBox = new QLineEdit("2");
    cpuNumberTextBox->setObjectName("cpuNumberTextBox");
    cpuNumberTextBox->setFixedWidth(40);
    // All four stay hidden until showRunModeControls runs on Load Data.
    for (QWidget* w : std::initializer_list<QWidget*>{batchButton, mpiButton, label32, cpuNumberTextBox}) w->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(batchButton);
    buttons->addWidget(mpiButton);
    buttons->addWidget(label32);
    buttons->addWidget(cpuNumberTextBox);
    buttons->addStretch();
    run->addLayout(buttons);
    const auto report = [this](const QString& what) { reportError(what); };
    connect_guarded(batchButton, &QPushButton::clicked, this, [this] { batchButton_Click(); }, report);
    connect_guarded(mpiButton, &QPushButton::clicked, this, [this] { mpiButton_Click(); }, report);
}

void DataProcessTab::DataLoadBrowseButton_Click() {
    // Cleared before the dialog, so a cancel leaves the box empty and Load Data then refuses,
    // though Result_Data_Load1 keeps the earlier list.
    textBox1->clear();
    const auto chosen = openFilesDialog("Select LC-MS CDF Files", "CDF Files (*.CDF *.cdf)");
    if (!chosen) return;
    if (chosen->isEmpty()) {
        textBox1->clear();
        showMessage("Please select the LCMS Data(.CDF) file(s) before loading!");
        return;
    }
    fileNumber = static_cast<int>(chosen->size());
    Result_Data_Load1.clear();
    QString text;
    for (const QString& path : *chosen) {
        // Every path is followed by ";", the last one too.
        text += path + ";";
        const int slash = static_cast<int>(path.lastIndexOf('/'));
        // "/data/a.cdf" gives slash 5, folder "/data" and name "a.cdf". "/a.cdf" gives folder "/".
        // A path without "/" gives slash -1, an empty folder and the whole path as the name.
        const QString folder = slash > 0 ? path.left(slash) : (slash == 0 ? QString("/") : QString());
        // Overwritten on each path, so FilePathData ends as the folder of the last file.
        FilePathData = folder;
        Result_Data_Load1.emplace_back(folder, path.mid(slash + 1));
    }
    textBox1->setPlainText(text);
}

void DataProcessTab::setRunPanelVisible(bool visible) { runPanel->setVisible(visible); }

void DataProcessTab::LoadDataFileButton_Click() {
    if (textBox1->toPlainText().isEmpty()) {
        setRunPanelVisible(false);
        plotPanel->hide();
        showMessage("Please load the LCMS Data(.CDF) file(s)!");
        return;
    }
    // clearContents removes the cells but not the header items, so the header alignment set in
    // buildFileGrid survives a reload.
    dataGridView1->clearContents();
    dataGridView1->setRowCount(static_cast<int>(Result_Data_Load1.size()));
    for (int row = 0; row < static_cast<int>(Result_Data_Load1.size()); ++row) {
        const auto& [folder, name] = Result_Data_Load1[static_cast<std::size_t>(row)];
        auto* nameItem = new QTableWidgetItem(name);
        nameItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        auto* folderItem = new QTableWidgetItem(folder);
        folderItem->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The Process mark changes only through the click handler, which keeps checkboxCount.
        auto* process = new QTableWidgetItem;
        // Without ItemIsUserCheckable a click does not flip the mark by itself;
        // dataGridView1_CellClick flips it.
        process->setFlags(Qt::ItemIsEnabled);
        process->setCheckState(Qt::Unchecked);
        auto* align = new QTableWidgetItem;
        // Align becomes checkable only once its row's Process mark is on, through
        // setAlignEditable.
        align->setFlags(Qt::ItemIsEnabled);
        align->setCheckState(Qt::Unchecked);
        dataGridView1->setItem(row, kFileNameColumn, nameItem);
        dataGridView1->setItem(row, kFolderColumn, folderItem);
        dataGridView1->setItem(row, kProcessColumn, process);
        dataGridView1->setItem(row, kAlignColumn, align);
    }
    checkboxCount = 0;
    // No sample counts as shown, so the next key move or click on a file name shows it.
    shownRow_ = -1;
    dataGridView1->setColumnHidden(kFolderColumn, true);
    setRunPanelVisible(true);
    // The chosen mode stays chosen: a reload shows its controls, not the "Batch Run" button beside
    // them.
    showRunModeControls();
    dropRunBar();
    // Setting no current item emits currentCellChanged with row -1, which the key handler ignores.
    dataGridView1->setCurrentItem(nullptr);
    dataGridView1->clearSelection();
    // Widths are set before the header boxes are placed, because the placement reads the section
    // positions.
    dataGridView1->setColumnWidth(kFileNameColumn, kFileNameWidth);
    for (int column : {kProcessColumn, kAlignColumn})
        dataGridView1->setColumnWidth(column, mark_column_width(dataGridView1->horizontalHeader(), column));
    placeHeaderCheckBoxes();
}

void DataProcessTab::placeHeaderCheckBoxes() {
    // Each load replaces both boxes, so after a reload both start unchecked and match the unmarked
    // rows.
    delete checkboxHeader;
    delete checkboxHeader2;
    QHeaderView* header = dataGridView1->horizontalHeader();
    const auto place = [header](int column, const char* name) {
        // As a child of the header viewport the box is drawn over the header cell.
        auto* box = new QCheckBox(header->viewport());
        box->setObjectName(name);
        // The box x is the section's viewport position plus kHeaderBoxLeft; the box y is fixed at
        // kHeaderBoxTop.
        box->setGeometry(header->sectionViewportPosition(column) + kHeaderBoxLeft, kHeaderBoxTop, kHeaderBoxSize,
                         kHeaderBoxSize);
        box->show();
        return box;
    };
    checkboxHeader = place(kProcessColumn, "checkboxHeader");
    checkboxHeader2 = place(kAlignColumn, "checkboxHeader2");
    connect(checkboxHeader, &QCheckBox::toggled, this, &DataProcessTab::processHeaderToggled);
    connect(checkboxHeader2, &QCheckBox::toggled, this, &DataProcessTab::alignHeaderToggled);
}

void DataProcessTab::setAlignEditable(int row, bool editable) {
    QTableWidgetItem* align = dataGridView1->item(row, kAlignColumn);
    if (!align) return;
    // A checkable Align item is flipped by Qt's own click handling, which is why the click handler
    // leaves that column alone. A row whose Process mark goes off also loses its Align mark.
    align->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled);
    if (!editable) align->setCheckState(Qt::Unchecked);
}

void DataProcessTab::endGridEdit() {
    dataGridView1->setCurrentItem(nullptr);
    dataGridView1->clearSelection();
    // Repaints the viewport, so the cleared selection and the changed marks show at once.
    dataGridView1->viewport()->update();
}

void DataProcessTab::processHeaderToggled(bool on) {
    endGridEdit();
    const int rows = dataGridView1->rowCount();
    for (int row = 0; row < rows; ++row) {
        // Relies on every row having its items, which Load Data creates.
        dataGridView1->item(row, kProcessColumn)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        setAlignEditable(row, on);
    }
    // All rows are marked or none are, so the count becomes the row count or 0.
    checkboxCount = on ? rows : 0;
    // Unchecking the Process header also unchecks the Align header, which runs
    // alignHeaderToggled(false) on every row.
    if (!on) checkboxHeader2->setChecked(false);
}

void DataProcessTab::alignHeaderToggled(bool on) {
    endGridEdit();
    for (int row = 0; row < dataGridView1->rowCount(); ++row) {
        // Turning the Align header on marks only rows whose Process mark is on; turning it off
        // clears every row.
        if (!on)
            dataGridView1->item(row, kAlignColumn)->setCheckState(Qt::Unchecked);
        else if (checked(dataGridView1->item(row, kProcessColumn)))
            dataGridView1->item(row, kAlignColumn)->setCheckState(Qt::Checked);
    }
}
void DataProcessTab::dataGridView1_CellClick(int row, int column) {
    if (row < 0 || row >= dataGridView1->rowCount()) return;
    if (column == kProcessColumn) {
        QTableWidgetItem* process = dataGridView1->item(row, kProcessColumn);
        // Flips the current state, and checkboxCount moves by the same step, keeping it equal to
        // the number of checked Process marks.
        const bool on = !checked(process);
        process->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        setAlignEditable(row, on);
        checkboxCount += on ? 1 : -1;
        // Clears the current cell and selection, so the clicked mark cell is not left highlighted.
        endGridEdit();
        return;
    }
    // Clicks on the Align or hidden folder column need nothing here.
    if (column != kFileNameColumn) return;
    showSample(row);
}

void DataProcessTab::configFileButton_Click() {
    if (!engine_) return;
    // The proposed folder is configFiles under the working directory; a cancelled dialog returns
    // it, and it is loaded all the same.
    const QString folder = folderDialog(QDir::currentPath() + "/configFiles");
    ConfigPath = folder;
    configFileTextBox->setText(folder);
    int loaded = 0;
    QString error;
    // An exception from the engine is caught into error, and loaded stays 0.
    korvane::wb::guarded([&](const QString& what) { error = what; },
                         [&] { loaded = engine_->Config_File_Load(engine_text(ConfigPath), "config_para.csv"); });
    // A result of 0 counts as failure; the message names the exception when there was one.
    if (loaded == 0) {
        showMessage(error.isEmpty() ? QString("Could not find configure files!")
                                    : "Could not read configure files: " + error);
        // Cleared, so runInputsReady asks for a parameter file until a folder loads.
        ConfigPath.clear();
        configFileTextBox->clear();
    }
}
