// The Find scale window (Find scale... in the Weighings window): listens on
// the port the user picks, or on each present one, at each common line
// setting, and shows the settings under which the scale's lines make sense,
// or why none do. The search runs on a thread of its own, so the window
// stays responsive; Stop or Escape ends it at once. The channel is closed
// while the search holds the port; "Use these settings" makes the settings
// found the channel's (the settings dialog shows them, the settings file
// keeps them at the end as always), and anything else leaves the channel as
// it was, opened again if it was open.
#pragma once

#include "link/com_port.h"
#include "scale/scale_finder.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace veltris {

class TFindScaleForm : public QDialog {
public:
    explicit TFindScaleForm(TComPort& port, QWidget* parent = nullptr);
    ~TFindScaleForm() override;

    // Starts the search on the port chosen (the channel closed first).
    void StartClick();
    // Ends the search; the channel is left as it was.
    void StopClick();
    // The settings found become the channel's, and it is opened on them.
    void UseClick();
    bool Searching() const { return worker_.joinable(); }
    // Told each time the window closes or opens the channel.
    std::function<void(bool open)> OnChannel;

    QComboBox* Port;      // "Every present port", COM1 ... COM4
    QCheckBox* MayAsk;    // the read command may be sent when nothing comes
    QLabel* Status;       // what the search does now
    QPlainTextEdit* Results;
    QPushButton* Start;
    QPushButton* Stop;
    QPushButton* Use;
    QPushButton* Close;

protected:
    void reject() override;        // Escape and the window's close: stop first
    void closeEvent(QCloseEvent* event) override;

private:
    // On the user-interface thread, as the search tells it.
    void progress(const std::string& what);
    void portDone(const std::string& line, const FindResult& result);
    void finished();
    // Ends the search and waits for its thread; puts the channel back.
    void endSearch(bool restore);

    TComPort& port_;
    std::thread worker_;
    std::unique_ptr<StopSignal> stop_;
    bool wasOpen_ = false;
    LinkSettings before_;
    std::optional<FindResult> found_;
    unsigned search_ = 0; // counts the searches started
};

} // namespace veltris
