/*
 * Keeps messages about the recording back until the main window can carry them. The constructor
 * recovers old journals and starts the recorder, whose reports go through tell; until shown_ is
 * set they queue in waiting_. ReportOnceMainWindowShown sets the flag, by way of an AfterShow
 * watcher when there is a window, and tellWaiting then shows the recovery and the queued problems.
 */
#include "app/recording.h"

#include "platform/application.h"
#include "platform/dialogs.h"
#include "ui/glowny.h"

#include <QEvent>
#include <QObject>
#include <QTimer>

#include <climits>
#include <unistd.h>

namespace veltris {

namespace {

// Runs `then` once, just after `window` has been shown.
class AfterShow : public QObject {
public:
    AfterShow(QWidget* window, std::function<void()> then) : window_(window), then_(std::move(then))
    {
        // A window already visible may send no further Show event, so the call is queued directly.
        // With this as its context, the queued call is dropped if the watcher is destroyed first.
        if (window_->isVisible())
            QTimer::singleShot(0, this, [this] { fire(); });
        else
            window_->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == window_ && e->type() == QEvent::Show) {
            window_->removeEventFilter(this);
            // After the show has been taken in, not inside it.
            QTimer::singleShot(0, this, [this] { fire(); });
        }
        return false;
    }

private:
    void fire()
    {
        // Moved to a local so that the callback stays alive while it runs, even if it destroys
        // this object.
        if (auto then = std::move(then_))
            then();
    }
    QWidget* window_;
    std::function<void()> then_;
};

std::string currentFolder()
{
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

} // namespace

std::string RecoveredText(const RecoveredJournal& r)
{
    return "The transcript of the last run, which ended without being saved, was kept in " + r.file + " (" +
           std::to_string(r.bytes) + " bytes).";
}

ReceiveRecording::ReceiveRecording(const std::string& logPath)
{
    // Recovery runs before the recorder is made, because both use this folder and the new journal
    // is not a leftover to recover.
    const std::string state = StateFolder();
    // Recovered into the folder the user works in: the current folder, or
    // ~/Veltris for a program started from the menu.
    recovery_ = RecoverJournals(state, currentFolder());
    if (state.empty())
        waiting_.push_back("Received bytes cannot be kept on disk until they are saved: neither XDG_STATE_HOME nor "
                           "HOME names an absolute folder. The program goes on without it.");
    ReceiveRecorder::Options options;
    options.journalFolder = state;
    options.logPath = logPath;
    recorder_ = std::make_unique<ReceiveRecorder>(options, [this](const std::string& text) { tell(text, false); });
    SetActiveRecorder(recorder_.get());
    FlushJournalOnEndingSignals();
}

ReceiveRecording::~ReceiveRecording()
{
    // The watcher goes first, since its pending call uses this object.
    watcher_.reset();
    recorder_.reset();
}

void ReceiveRecording::ReportOnceMainWindowShown()
{
    if (!Form2) {
        // Set before tellWaiting; otherwise tell would put each message back into waiting_ and
        // show none.
        shown_ = true;
        tellWaiting();
        return;
    }
    watcher_ = std::make_unique<AfterShow>(Form2, [this] {
        shown_ = true;
        tellWaiting();
    });
}

void ReceiveRecording::Finish()
{
    if (recorder_)
        recorder_->Finish();
}

void ReceiveRecording::tell(const std::string& text, bool information)
{
    if (!shown_) {
        waiting_.push_back(text);
        return;
    }
    ShowMessage({.parent = Form2,
                 .text = text,
                 .caption = TApplication::Instance().Title,
                 .icon = information ? MsgIcon::None : MsgIcon::Error});
}

void ReceiveRecording::tellWaiting()
{
    // The recovery first, in one box; then whatever could not be done.
    if (!recovery_.recovered.empty()) {
        std::string text;
        for (const RecoveredJournal& r : recovery_.recovered)
            text += (text.empty() ? "" : "\n") + RecoveredText(r);
        recovery_.recovered.clear();
        tell(text, true);
    }
    // Both lists are emptied before the first problem is shown, so a repeated call tells nothing
    // twice. Recovery problems come ahead of the queued ones.
    std::vector<std::string> problems = std::move(recovery_.problems);
    recovery_.problems.clear();
    problems.insert(problems.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    for (const std::string& p : problems)
        tell(p, false);
}

} // namespace veltris
