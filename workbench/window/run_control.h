// The one owner of a Data Process run: it starts the run's worker (the facade's Batch_Pipeline or
// Parallel_Pipeline on a background thread), follows a Batch Run's progress, holds the Parallel
// Run's launch, stops the run on request and says when it has ended. Whatever is bound to the run
// (a question about it, a notice that it is busy) follows these signals, so nothing about a run
// outlives it.
#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "workbench/engine/korvane_engine.h"
#include "workbench/engine/pipeline_launch.h"
#include "workbench/engine/run_outcome.h"

class RunControl : public QObject {
    Q_OBJECT
public:
    enum class Kind { Batch, Parallel };
    // How a run ended: with its outcome (the samples it skipped), failed with the reason to show,
    // or stopped on request.
    struct Ending {
        enum class How { Completed, Failed, Stopped };
        Kind kind = Kind::Batch;
        How how = How::Completed;
        QString failure;
        korvane::wb::Run_Outcome outcome;
    };

    // engine is the window's; it must outlive this owner.
    explicit RunControl(CKORVANE_Engine* engine, QObject* parent = nullptr);
    // Stops a run still going and waits for it: its worker uses the engine.
    ~RunControl() override;

    // Starts a run on folders of its own: the engine's folder members are set to them here, on the
    // window's thread; the worker writes the job file, then runs the samples (cpu processes for a
    // Parallel Run). Refused (false) while a run is busy.
    bool start(Kind kind, const korvane::wb::Run_Folders& folders, std::vector<std::string> names,
               std::vector<int> flags, int cpu);
    // From start until finished has been emitted.
    bool busy() const { return busy_; }
    Kind kind() const { return kind_; }
    // Asks the run to end: a Batch Run after the sample it is processing, a Parallel Run's launcher
    // by SIGTERM (killed if still there launcherStopGrace later; never started if it had not yet).
    void stop();
    // Handles the window's events until the run has ended.
    void waitUntilEnded();

    // How long a stopped Parallel Run's launcher may take to end after SIGTERM before it is killed.
    std::chrono::milliseconds launcherStopGrace{10000};

signals:
    void started(RunControl::Kind kind);
    // Percent of a Batch Run's samples done: every half second, and once more as the run ends.
    void progress(int percent);
    void finished(const RunControl::Ending& ending);

private:
    // What the worker hands back: the outcome, or what stopped it.
    struct Result {
        QString error;
        korvane::wb::Run_Outcome outcome;
    };
    void reportProgress();
    void workerEnded();

    CKORVANE_Engine* engine_;
    Kind kind_ = Kind::Batch;
    bool busy_ = false;
    // The launch of the Parallel Run going on; a new one for every run, so a stop reaches this
    // run's launcher and no other.
    std::unique_ptr<korvane::wb::Pipeline_Launch> launch_;
    QFutureWatcher<Result> worker_;
    QTimer poll_, grace_;
};
