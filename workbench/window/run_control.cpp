#include "workbench/window/run_control.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>
#include <cmath>
#include <csignal>
#include <utility>

#include "workbench/results/guarded_slot.h"
#include "workbench/window/form_util.h"

using korvane::wb::form::window_text;

namespace {

// How often the bar follows a Batch Run's progress, and the slices in which a wait for the run's
// end looks at it.
constexpr int kProgressPollMs = 500, kWaitSliceMs = 25;

// What ended a failed Parallel Run, as the pipeline or its launcher said it; when the launcher
// refused the number of processes (Open MPI: "There are not enough slots available in the system
// to satisfy the 16 slots ..."), also what to change.
QString parallel_run_failure(const std::string& said) {
    if (said.empty()) return QStringLiteral("KORVANE_Pipeline under mpiexec did not finish successfully");
    QString text = window_text(said);
    if (said.find("not enough slots available") == std::string::npos) return text;
    if (text.endsWith(':')) text.chop(1);
    return text + ". Please enter a smaller number of processes in \"CPU#:\"!";
}

}  // namespace

RunControl::RunControl(CKORVANE_Engine* engine, QObject* parent) : QObject(parent), engine_(engine) {
    poll_.setInterval(kProgressPollMs);
    grace_.setSingleShot(true);
    connect(&poll_, &QTimer::timeout, this, &RunControl::reportProgress);
    connect(&grace_, &QTimer::timeout, this, [this] {
        if (busy_ && launch_) launch_->stop(SIGKILL);
    });
    connect(&worker_, &QFutureWatcher<Result>::finished, this, &RunControl::workerEnded);
}

RunControl::~RunControl() {
    stop();
    waitUntilEnded();
}

bool RunControl::start(Kind kind, const korvane::wb::Run_Folders& folders, std::vector<std::string> names,
                       std::vector<int> flags, int cpu) {
    if (busy_ || !engine_) return false;
    kind_ = kind;
    busy_ = true;
    engine_->stop_requested = false;
    launch_ = std::make_unique<korvane::wb::Pipeline_Launch>();
    // Set here, on the thread that also sets them to load a sample for viewing: the worker runs on
    // its own copy of the folders and writes no member the window writes.
    engine_->Config_Engine(folders.config, folders.data, "", folders.output);
    emit started(kind);
    if (kind == Kind::Batch) {
        reportProgress();
        poll_.start();
    }
    CKORVANE_Engine* engine = engine_;
    korvane::wb::Pipeline_Launch* launch = launch_.get();
    worker_.setFuture(QtConcurrent::run([engine, launch, kind, folders, names = std::move(names),
                                         flags = std::move(flags), cpu] {
        Result result;
        // The drivers catch nothing; what they raise must reach the user as a failure.
        korvane::wb::guarded([&result](const QString& what) { result.error = what; }, [&] {
            if (kind == Kind::Batch) {
                engine->Save_Run_Config_Parameter(folders, names, flags, 1, 1);
                result.outcome = engine->Batch_Pipeline(folders, names, flags);
            } else {
                engine->Save_Run_Config_Parameter(folders, names, flags, 0, cpu);
                result.outcome = engine->Parallel_Pipeline(folders, cpu, *launch);
            }
        });
        return result;
    }));
    return true;
}

void RunControl::stop() {
    if (!busy_) return;
    if (kind_ == Kind::Batch) {
        engine_->stop_requested = true;
        return;
    }
    launch_->stop(SIGTERM);
    if (!grace_.isActive()) grace_.start(launcherStopGrace);
}

void RunControl::waitUntilEnded() {
    // Sleeps while no event comes, woken at least every slice: a loop around a bare processEvents,
    // which returns at once when nothing is pending, would spin a core the run needs. The run's
    // end reaches this thread as one of the events.
    QTimer wake;
    wake.start(kWaitSliceMs);
    while (busy_) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void RunControl::reportProgress() { emit progress(static_cast<int>(std::nearbyint(progressValue.load()))); }

void RunControl::workerEnded() {
    poll_.stop();
    grace_.stop();
    const Result result = worker_.result();
    if (kind_ == Kind::Batch) {
        // The bar shows where the run ended before anything says that it has.
        reportProgress();
        progressValue = 0;
    }
    Ending ending;
    ending.kind = kind_;
    ending.outcome = result.outcome;
    if (!result.error.isEmpty()) {
        ending.how = Ending::How::Failed;
        ending.failure = result.error;
    } else if (result.outcome.failed) {
        ending.how = Ending::How::Failed;
        ending.failure = parallel_run_failure(result.outcome.failure);
    } else if (result.outcome.stopped) {
        ending.how = Ending::How::Stopped;
    }
    launch_.reset();
    busy_ = false;
    emit finished(ending);
}
