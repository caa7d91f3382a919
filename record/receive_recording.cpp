/*
 * Joins journal recovery, the recorder and the message boxes for one run. The constructor recovers
 * old journals, then makes the recorder, whose problems come back through tell(). Until TellOver
 * is called those texts gather in waiting_; from then on each is shown as it comes.
 */
#include "record/receive_recording.h"

#include "scale/weighing_text.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/journal_os.h"
#include "record/recording_os.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFile>
#include <QObject>

#include <filesystem>

namespace veltris {

namespace {

std::string currentFolder()
{
    std::error_code failed;
    // The error_code overload reports a failure, such as a removed folder, instead of throwing.
    const std::u8string here = std::filesystem::current_path(failed).u8string();
    return failed ? std::string(".") : std::string(here.begin(), here.end());
}

// The columns to append in to the weighings file at `path`: those of its
// header, all of them for a new or empty file.
CsvLayout layoutOfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return CsvLayout::Full;
    // With no line end in these bytes find_first_of gives npos, and substr keeps them all.
    const std::string first = file.read(256).toStdString();
    return CsvLayoutOf(std::string_view(first).substr(0, first.find_first_of("\r\n")));
}

} // namespace

ReadingSink* ReceiveRecording::Readings()
{
    return recorder_ && recorder_->KeepsReadings() ? recorder_.get() : nullptr;
}

ReceiveRecording::ReceiveRecording(const std::string& logPath, const std::string& weighingsPath,
                                   const std::string& readingsPath)
    : context_(std::make_unique<QObject>())
{
    // Recovery comes before the recorder is made, so this run's own journal is not yet in the
    // folder.
    const std::string state = StateFolder();
    // Recovered into the folder the user works in: the current folder, or
    // ~/Veltris for a program started from the menu.
    recovery_ = RecoverJournals(state, currentFolder());
    if (state.empty())
        waiting_.push_back(recording_os::kNoStateFolder);
    ReceiveRecorder::Options options;
    options.journalFolder = state;
    options.logPath = logPath;
    options.weighingsPath = weighingsPath;
    options.weighingsHeader = CsvHeader();
    if (!weighingsPath.empty())
        options.weighingsLayout = layoutOfFile(weighingsPath);
    options.readingsPath = readingsPath;
    recorder_ = std::make_unique<ReceiveRecorder>(options, [this](const std::string& text) { tell(text, false); });
    recorder_->FlushOnEndingSignals();
    QCoreApplication* app = QCoreApplication::instance();
    // The filter may be null, and none is made without an application. Qt does not take ownership
    // of it, so the destructor has to remove it.
    if (app && (sessionEnd_ = recording_os::FlushAtSessionEnd(*recorder_)))
        app->installNativeEventFilter(sessionEnd_.get());
}

ReceiveRecording::~ReceiveRecording()
{
    if (sessionEnd_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(sessionEnd_.get());
    // The filter was made from the recorder and must go before it. The context goes next, dropping
    // callbacks still queued on it while the recorder exists.
    sessionEnd_.reset();
    context_.reset();
    recorder_.reset();
}

void ReceiveRecording::TellOver(QWidget* window)
{
    window_ = window;
    // Set before tellWaiting(), or tell() would put the texts straight back into waiting_.
    shown_ = true;
    tellWaiting();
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
    ShowMessage({.parent = window_.data(),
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
        // Cleared before the box is shown, so that a call arriving while it is open does not tell
        // the recovery twice.
        recovery_.recovered.clear();
        tell(text, true);
    }
    // Both lists are emptied into a local one before the first box, recovery's problems ahead of
    // those that waited, so nothing changes the list while it is being walked.
    std::vector<std::string> problems = std::move(recovery_.problems);
    recovery_.problems.clear();
    problems.insert(problems.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    for (const std::string& p : problems)
        tell(p, false);
}

} // namespace veltris
