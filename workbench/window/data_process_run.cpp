#include "workbench/window/data_process_tab.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTableWidget>
#include <filesystem>
#include <utility>

#include "engine/records/text_util.h"
#include "workbench/engine/korvane_engine.h"
#include "workbench/engine/run_outcome.h"
#include "workbench/window/form_util.h"

using namespace korvane::wb::form;

void DataProcessTab::batchButton_Click() { startRun(true); }
void DataProcessTab::mpiButton_Click() { startRun(false); }

namespace {

const QString kBusyNotice = QStringLiteral("A run is still in progress; please wait until it has finished!");

}  // namespace

template <class Ask>
auto DataProcessTab::askAboutRun(Ask ask) {
    ++modalsAboutRun_;
    struct Closed {
        DataProcessTab* tab;
        ~Closed() { --tab->modalsAboutRun_; }
    } closed{this};
    return ask();
}

bool DataProcessTab::runInputsReady() {
    if (textBox1->toPlainText().isEmpty()) {
        showMessage("Please select LCMS file(s)");
        return false;
    }
    if (configFileTextBox->text().isEmpty()) {
        showMessage("Please select parameter file");
        return false;
    }
    if (checkboxCount == 0) {
        showMessage("Please check at least 1 process check box to run!");
        return false;
    }
    if (runBusy()) {
        askAboutRun([this] { showBusyNotice(kBusyNotice); });
        reportRunWhenDone();  // the run may have ended while the notice was open
        return false;
    }
    return true;
}

bool DataProcessTab::readCpuCount(int& cpu) {
    bool ok = false;
    cpu = plain_locale().toInt(cpuNumberTextBox->text().trimmed(), &ok);
    if (ok && cpu >= 1) return true;
    showMessage("Please enter a whole number of processes (1 or more) in \"CPU#:\"!");
    return false;
}

bool DataProcessTab::createOutputFolder() {
    FilePathOut = window_text(korvane::path_join(engine_text(FilePathData), "Result"));
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(engine_text(FilePathOut)), ec);
    if (!ec) return true;
    showMessage("Could not create the output folder " + FilePathOut + ": " + QString::fromStdString(ec.message()));
    return false;
}

void DataProcessTab::readMarkedFiles(std::vector<std::string>& names, std::vector<int>& flags) const {
    for (int row = 0; row < dataGridView1->rowCount(); ++row) {
        if (!checked(dataGridView1->item(row, kProcessColumn))) continue;
        names.push_back(engine_text(dataGridView1->item(row, kFileNameColumn)->text()));
        flags.push_back(checked(dataGridView1->item(row, kAlignColumn)) ? 1 : 0);
    }
}

void DataProcessTab::startRun(bool batch) {
    if (!engine_ || !runInputsReady()) return;
    // The CPU box and the marks are read here, on the window's thread: the worker touches no widget.
    int cpu = 1;
    if (!batch && !readCpuCount(cpu)) return;
    if (!createOutputFolder()) return;
    std::vector<std::string> names;
    std::vector<int> flags;
    readMarkedFiles(names, flags);
    run_.start(batch ? RunControl::Kind::Batch : RunControl::Kind::Parallel,
               {engine_text(ConfigPath), engine_text(FilePathData), engine_text(FilePathOut)}, std::move(names),
               std::move(flags), cpu);
}

void DataProcessTab::runStarted(RunControl::Kind kind) {
    setCursor(Qt::WaitCursor);
    dropBarAtRunEnd_ = false;
    // A Parallel Run reports no progress; a bar left full by an earlier batch would say it is done.
    progressBar1->setVisible(kind == RunControl::Kind::Batch);
    progressBar1->setRange(0, 100);
    progressBar1->setValue(0);
}

void DataProcessTab::runEnded(const RunControl::Ending& ending) {
    unsetCursor();
    if (std::exchange(dropBarAtRunEnd_, false)) dropRunBar();
    unreported_ = ending;
    // The result pages show the files as the run left them before its message stands over them.
    emit runFinished();
    reportRunWhenDone();
}

void DataProcessTab::reportRunWhenDone() {
    // A box about the run that is still open is closing: it has been withdrawn, or is answered and
    // its caller goes on. The message comes after it, never over it.
    if (!unreported_ || modalsAboutRun_ > 0) return;
    const RunControl::Ending ending = *std::exchange(unreported_, std::nullopt);
    // A window closing during the run stopped it on purpose: no message for a window going away.
    if (closing_ || ending.how == RunControl::Ending::How::Stopped) return;
    const QString run = ending.kind == RunControl::Kind::Batch ? QStringLiteral("Batch Run")
                                                               : QStringLiteral("Parallel Run");
    if (ending.how == RunControl::Ending::How::Failed)
        showMessage(run + " failed: " + ending.failure);
    else
        showMessage(window_text(korvane::wb::completion_message(run.toStdString(), ending.outcome)));
}

bool DataProcessTab::confirmStopBeforeLeaving() {
    if (!runBusy()) return true;
    // Already stopping: the first request closes the window once the run has stopped.
    if (closing_) return false;
    const bool batch = run_.kind() == RunControl::Kind::Batch;
    const QString question =
        batch ? QStringLiteral("A Batch Run is in progress. Stop it and close KORVANE?\n\nThe sample being "
                               "processed is finished first; the samples after it are not processed.")
              : QStringLiteral("A Parallel Run is in progress. Stop it and close KORVANE?\n\nThe samples that "
                               "are not finished yet are not processed.");
    const std::optional<bool> stop = askAboutRun([&] { return askQuestion(question); });
    // A run that ended while the question was open leaves nothing to stop: the question no longer
    // applies, and the window stays with the run's message.
    if (!stop.value_or(false) || !run_.busy()) {
        reportRunWhenDone();
        return false;
    }
    closing_ = true;
    run_.stop();
    return true;
}

void DataProcessTab::waitForStoppedRun() {
    run_.waitUntilEnded();
    closing_ = false;
}

void DataProcessTab::endRunNow() {
    closing_ = true;
    run_.stop();
    run_.waitUntilEnded();
    unreported_.reset();
    closing_ = false;
}
