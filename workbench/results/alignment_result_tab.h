// The "Alignment Result" page of the main window: a grid over the aligned database and two plots
// of the selected row, every sample's aligned peaks overlaid and the row's own sample.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "workbench/results/result_grid.h"

class CKORVANE_Engine;

class AlignmentResultTab : public QWidget {
    Q_OBJECT
public:
    AlignmentResultTab(CKORVANE_Engine* engine, std::function<QString()> runOutputFolder,
                       QWidget* parent = nullptr);
    ~AlignmentResultTab() override;

    std::function<void(const QString& text)> showMessage;
    std::function<std::optional<QStringList>(const QString& title, const QString& startFolder,
                                             const QString& filter)>
        openFileDialog;

    void browseAlignDatabase();
    void selectRow(int row);
    void plotSelectedRow();
    // After a run of the window: when the aligned database the page shows is no longer the file
    // under its name (the run replaced or removed it), shows that file as it now is, the row shown
    // kept where it still is, or says on the page that it could not be read again.
    void followReplacedFile();

    QString alignFolderName() const { return alignFolderName_; }
    QString alignFileName() const { return alignFileName_; }

private:
    struct Ui;
    void buildUi();
    void populateAlignGrid(const QString& DataPath1, const QString& DataFile1);
    void plotRoutine();
    void clearPanes();
    // Runs the plot routine; its error is shown, or dropped when quiet.
    void redraw(bool quiet);
    // Whether the grid's table comes from the file now under its name; a table of a file since
    // replaced is read again first (see reload_keeping_row). False when the file cannot be read:
    // the page is then emptied and says so.
    bool tableIsCurrent();

    Ui* ui_ = nullptr;
    bool selecting_ = false;  // selectRow moving the grid's current row, which plots by itself
    CKORVANE_Engine* engine_;
    std::function<QString()> runOutputFolder_;
    QString alignFolderName_, alignFileName_;
    korvane::wb::Followed_File followed_;  // the file the grid's table was read from
};
