// The "Data Process" page of the main window: the sample files and the configuration folder, the
// file grid with its Process and Align marks, the Batch and Parallel Runs with their progress, and
// the plots of one sample (its TIC or 2D map, and the spectrum of a scan). Sources:
// data_process_tab.cpp (inputs, grid and marks), data_process_run.cpp (runs), sample_plots.cpp.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "workbench/window/data_view.h"
#include "workbench/window/run_control.h"

class CKORVANE_Engine;
class QCheckBox;
class QCustomPlot;
class QCPTextElement;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

class DataProcessTab : public QWidget {
    Q_OBJECT
public:
    // engine may be null (the window could not allocate one): every action that needs it then
    // does nothing.
    explicit DataProcessTab(CKORVANE_Engine* engine, QWidget* parent = nullptr);
    ~DataProcessTab() override;

    // Seams for every modal, so tests answer them without a screen. openFilesDialog returns
    // std::nullopt when cancelled, else the chosen paths; folderDialog returns the folder the
    // dialog holds when it closes (the proposed one when cancelled).
    std::function<void(const QString& text)> showMessage;
    std::function<std::optional<QStringList>(const QString& title, const QString& filter)> openFilesDialog;
    std::function<QString(const QString& proposed)> folderDialog;
    // The two modals about the run going on, asked only while it is busy: the question whether to
    // stop it and close (a Yes/No question, true for Yes) and the notice that it is still busy.
    // Both are withdrawn when the run ends while they are open: the default boxes then close
    // themselves, and askQuestion returns std::nullopt. The run's own message comes after them.
    std::function<std::optional<bool>(const QString& text)> askQuestion;
    std::function<void(const QString& text)> showBusyNotice;

    // The handlers, callable directly.
    void DataLoadBrowseButton_Click();
    void LoadDataFileButton_Click();
    void configFileButton_Click();
    void batchButton_Click();
    void mpiButton_Click();
    void dataGridView1_CellClick(int row, int column);
    void redrawDataPlot();
    void dataPlotMousePress(QMouseEvent* event);

    // Before the window goes: during a run, asks, and on Yes asks the run to stop (a Batch Run
    // after its current sample, a Parallel Run's launcher by SIGTERM); true unless the window is to
    // stay, as it does when the run ends while the question is open. waitForStoppedRun then waits
    // for that run to end (RunControl kills a launcher still there after launcherStopGrace).
    bool confirmStopBeforeLeaving();
    void waitForStoppedRun();
    // Stops the run without asking and waits for it, saying nothing: it uses the engine, which the
    // window frees after this.
    void endRunNow();

    const QString& filePathData() const { return FilePathData; }
    const QString& filePathOut() const { return FilePathOut; }
    const QString& configPath() const { return ConfigPath; }
    QString configBoxText() const;
    int checkboxCountValue() const { return checkboxCount; }
    int fileNumberValue() const { return fileNumber; }
    const korvane::wb::Sample_View& sampleView() const { return view_; }
    RunControl& runControl() { return run_; }
    // True from a run's start until the message that ends it has been shown.
    bool runBusy() const { return run_.busy() || unreported_.has_value(); }
    QString dataPlotTitle() const;
    QString spectrumPlotTitle() const;

signals:
    // A run has ended, however it ended, and its result files are as it left them; emitted before
    // the run's message is shown.
    void runFinished();

private:
    void installDialogs();
    QGridLayout* buildInputRows();
    void buildFileGrid(QVBoxLayout* run);
    void buildRunModes(QVBoxLayout* run);
    void buildRunButtons(QVBoxLayout* run);
    void buildSamplePlotPanel();
    // Loads the sample of the file grid's row into the engine and plots it.
    void showSample(int row);
    void startRun(bool batch);
    // The checks before a run, each showing its message when it fails.
    bool runInputsReady();
    bool readCpuCount(int& cpu);
    bool createOutputFolder();
    // The Process-marked rows' file names and their Align marks as 0 or 1.
    void readMarkedFiles(std::vector<std::string>& names, std::vector<int>& flags) const;
    void runStarted(RunControl::Kind kind);
    void runEnded(const RunControl::Ending& ending);
    // Shows how the run ended, once no modal about the run is still open.
    void reportRunWhenDone();
    // Opens a modal about the run through ask; the run's message waits until it is gone.
    template <class Ask>
    auto askAboutRun(Ask ask);
    void setRunPanelVisible(bool visible);
    // The controls of the chosen run mode and no other's: the "Batch Run" button, or the "Parallel
    // Run" button with "CPU#:" and its box.
    void showRunModeControls();
    // The mode or the data changed: the bar of the last run says nothing about them. A Batch Run
    // still going keeps its bar until it ends.
    void dropRunBar();
    void placeHeaderCheckBoxes();
    void processHeaderToggled(bool checked);
    void alignHeaderToggled(bool checked);
    void setAlignEditable(int row, bool editable);
    void endGridEdit();
    korvane::wb::Plot_Mode plotMode() const;
    // The page's message box, for what a slot threw.
    void reportError(const QString& what) { showMessage(what); }

    CKORVANE_Engine* engine_;
    QString FilePathData, FilePathOut, ConfigPath;
    std::vector<std::pair<QString, QString>> Result_Data_Load1;  // (folder, file name) per file
    int fileNumber = 0;
    int checkboxCount = 0;
    QString fileNameTitle;
    korvane::wb::Sample_View view_;
    int threshold_ = 10;  // the last whole number the threshold box held
    int shownRow_ = -1;   // the file grid's row whose sample the plots show
    QString sampleFailure_;  // why that sample could not be read, empty when it was

    RunControl run_;
    bool closing_ = false;     // the window waits for a stopped run before it closes
    int modalsAboutRun_ = 0;   // open modals about the run going on
    bool dropBarAtRunEnd_ = false;  // the mode or the data changed during the run
    std::optional<RunControl::Ending> unreported_;  // the run has ended; its message is still to come

    QPlainTextEdit* textBox1 = nullptr;
    QLineEdit* configFileTextBox = nullptr;
    QWidget* runPanel = nullptr;
    QWidget* plotPanel = nullptr;
    QTableWidget* dataGridView1 = nullptr;
    QCheckBox* checkboxHeader = nullptr;
    QCheckBox* checkboxHeader2 = nullptr;
    QRadioButton* batchRunRadioButton = nullptr;
    QRadioButton* mpiRunRadioButton = nullptr;
    QPushButton* batchButton = nullptr;
    QPushButton* mpiButton = nullptr;
    QLabel* label32 = nullptr;
    QLineEdit* cpuNumberTextBox = nullptr;
    QProgressBar* progressBar1 = nullptr;
    QRadioButton* ScanNumberRadioButton = nullptr;
    QRadioButton* RetentionTimeRadioButton = nullptr;
    QRadioButton* twoDRadioButton = nullptr;
    QLabel* label30 = nullptr;
    QLineEdit* textBox5 = nullptr;
    QCustomPlot* zedGraphControl1 = nullptr;
    QCustomPlot* zedGraphControl2 = nullptr;
    QCPTextElement* dataTitle_ = nullptr;
    QCPTextElement* spectrumTitle_ = nullptr;
};
