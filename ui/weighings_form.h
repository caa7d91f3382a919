// The Weighings window (File > Weighings, F3): the last reading in large
// digits with its unit and a stable/unstable mark, as it arrives; the table
// of the weighings (time, weight, unit, gross/net); Copy, Export... and
// Clear; the scale's commands (tare, zero, read) and a read asked every N
// seconds for scales that answer only on request. A window beside the main
// one, which stays as it is.
#pragma once

#include "platform/file_dialog.h"
#include "platform/timer.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableView;

namespace veltris {

class WeighingList;
class WeighingsModel;

class TWeighingsForm : public QWidget {
public:
    // `send` puts a scale command on the channel: 'T' tare, 'Z' zero, 'I'
    // read. `read` is the main window's Read (the command and the watchdog).
    TWeighingsForm(WeighingList& list, std::function<void(char)> send, std::function<void()> read,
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
    // Asking the scale for a reading every `seconds`, or no longer.
    void SetAskEvery(bool on, int seconds);

    QLabel* Weight;
    QLabel* Unit;
    QLabel* Mark;
    QLabel* Mode;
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
    TSaveDialog SaveDialog;
    TTimer AskTimer;
    // The file of --csv ("" for none), which Export... never replaces.
    std::string RecordedFile;

private:
    void showLast();

    WeighingList& list_;
    WeighingsModel* model_;
    std::function<void(char)> send_;
    bool showPending_ = false;
};

} // namespace veltris
