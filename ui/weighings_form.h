// The Weighings window (File > Weighings, F3): the last reading in large
// digits with its unit and a stable/unstable mark, as it arrives; the table
// of the weighings (time, weight, unit, gross/net); Copy, Export... and
// Clear; the scale's commands (tare, zero, read) and a read asked every N
// seconds for scales that answer only on request; which family the lines
// are read as, how many lines carried no reading, what is wrong in the
// formats file, and Pattern... to try a pattern for them. A window beside
// the main one, which stays as it is.
#pragma once

#include "platform/file_dialog.h"
#include "platform/timer.h"
#include "scale/reading.h"
#include "scale/scale_command.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QHBoxLayout;
class QLayout;
class QSplitter;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace veltris {

class TCheckWeighingPanel;
class TSampleIdField;
class TStatisticsLine;
class TWeightChart;
class TTypingPanel;
class WeighingList;
class WeighingTypist;
class WeighingsModel;

class TWeighingsForm : public QWidget {
public:
    // `send` puts a scale command on the channel (tare, zero, read).
    // `read` is the main window's Read (the command and the watchdog).
    TWeighingsForm(WeighingList& list, std::function<void(ScaleCommand)> send, std::function<void()> read,
                   QWidget* parent = nullptr);
    ~TWeighingsForm() override;

    // The selected weighings, or the last one, as rows a spreadsheet pastes
    // as columns; on the clipboard.
    void CopyClick();
    // All weighings to a CSV file the user names: ".csv" added to a name
    // without an extension; an existing file replaced only when the user
    // says so, and never the file the weighings are recorded into.
    void ExportClick();
    void ClearClick();
    // The weighing report, a PDF the user names.
    void ReportClick();
    // Asking the scale for a reading every `seconds`, or no longer: only
    // while the window is on the screen, where the user sees that it is on.
    void SetAskEvery(bool on, int seconds);
    // The pattern dialog on the lines that carried no reading; a pattern
    // kept there is used from the next line on.
    void PatternClick();
    // The family, the lines with no reading and the formats' problems as
    // they are now.
    void ShowFormats();
    // Adds the panel of `typist` (typing the weighings into the active
    // window) under the table.
    void ShowTyping(WeighingTypist& typist);

    QLabel* Weight;
    QLabel* Unit;
    QLabel* Mark;
    QLabel* Mode;
    QLabel* CheckMark; // UNDER, OK or OVER for the reading shown
    QTableView* Table;
    QPushButton* Copy;
    QPushButton* Export;
    QPushButton* Clear;
    QPushButton* Tare;
    QPushButton* Zero;
    QPushButton* Read;
    QCheckBox* Ask;
    QSpinBox* AskSeconds;
    QCheckBox* EveryStable;
    QLabel* Recognised; // which family the last reading came in
    QLabel* Unread;     // how many lines carried no reading
    QLabel* FormatsProblems;
    QPushButton* Pattern;
    // Find scale...: the search for the scale's line settings, which the
    // main window opens (it holds the channel).
    QPushButton* FindScale;
    std::function<void()> OnFindScale;
    TSaveDialog SaveDialog;
    TTimer AskTimer;
    // The file of --csv ("" for none), which Export... never replaces.
    std::string RecordedFile;
    // The record kept of the weighings: the next sample ID, check-weighing,
    // the statistics under the table, the weight over time, the report.
    TSampleIdField* IdField;
    TCheckWeighingPanel* CheckPanel;
    TStatisticsLine* Statistics;
    TWeightChart* Chart;
    QPushButton* Report;
    QPushButton* Print = nullptr; // none where the build cannot print
    TSaveDialog ReportDialog;
    // The port and its line settings, for the report's header.
    std::function<std::string()> DescribeLine;
    TTimer FormatsTimer; // the count of lines with no reading kept up

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    TTypingPanel* Typing = nullptr;

private:
    // The constructor's steps.
    QWidget* makeDisplay();
    void makeTable();
    void makeButtons();
    QLayout* makeFormatsRow();
    void layOut(QWidget* display, QLayout* formats);
    void wire(std::function<void()> read);
    void showLast();
    void makeRecord(QHBoxLayout* buttons);
    void showCheck(const Reading& r);
    void askWhileSeen();

    WeighingList& list_;
    WeighingsModel* model_;
    std::function<void(ScaleCommand)> send_;
    bool showPending_ = false;
    QSplitter* recordSplitter_ = nullptr;
};

} // namespace veltris
