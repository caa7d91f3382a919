#include "record/receive_recording.h"

#include "scale/weighing_text.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/journal_os.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QFile>
#include <QObject>

#ifdef _WIN32
#include "platform/win32_text.h"
#include <filesystem>
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

namespace veltris {

namespace {

// Said when there is no state folder to keep the journal in.
#ifdef _WIN32
constexpr const char* kNoStateFolder = "Received bytes cannot be kept on disk until they are saved: the user's local "
                                       "application data folder (LOCALAPPDATA) is not known. The program goes on "
                                       "without it.";
#else
constexpr const char* kNoStateFolder = "Received bytes cannot be kept on disk until they are saved: neither "
                                       "XDG_STATE_HOME nor HOME names an absolute folder. The program goes on without "
                                       "it.";
#endif

std::string currentFolder()
{
#ifdef _WIN32
    std::error_code failed;
    const std::wstring here = std::filesystem::current_path(failed).wstring();
    return failed ? std::string(".") : Narrow(here);
#else
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
#endif
}

#ifdef _WIN32
// The session ends (log off, shut down, restart): Windows asks each window
// (WM_QUERYENDSESSION) and then tells it (WM_ENDSESSION), and may end the
// program as soon as that is answered, without its shutdown steps. The bytes
// received are on disk before either answer, as an ending signal leaves them
// on Linux; the journal stays for the next start.
class SessionEndFlush : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFlush(ReceiveRecorder& recorder) : recorder_(recorder) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "windows_generic_MSG") {
            const MSG* msg = static_cast<const MSG*>(message);
            if (msg->message == WM_QUERYENDSESSION || (msg->message == WM_ENDSESSION && msg->wParam))
                recorder_.Flush();
        }
        return false; // Qt answers as it does
    }

private:
    ReceiveRecorder& recorder_;
};
#endif

// The columns to append in to the weighings file at `path`: those of its
// header, all of them for a new or empty file.
CsvLayout layoutOfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return CsvLayout::Full;
    const std::string first = file.read(256).toStdString();
    return CsvLayoutOf(std::string_view(first).substr(0, first.find_first_of("\r\n")));
}

} // namespace

// Every reading as a record of the readings file: a recorder of its own,
// with no journal and no log, whose weighings file is the readings file.
class ReceiveRecording::ReadingsFile : public ReadingSink {
public:
    ReadingsFile(const std::string& path, ReceiveRecorder::Report report)
        : recorder_(ReceiveRecorder::Options{.journalFolder = "",
                                             .logPath = "",
                                             .weighingsPath = path,
                                             .weighingsHeader = ReadingsCsvHeader(),
                                             .weighingsName = "readings file"},
                    std::move(report))
    {
    }
    void Read(const Reading& reading, WallClock::time_point time) override
    {
        recorder_.Weighed(ReadingCsvRecord(reading, time));
    }
    void Finish() { recorder_.Finish(); }

private:
    ReceiveRecorder recorder_;
};

ReadingSink* ReceiveRecording::Readings() { return readings_.get(); }

ReceiveRecording::ReceiveRecording(const std::string& logPath, const std::string& weighingsPath,
                                   const std::string& readingsPath)
    : context_(std::make_unique<QObject>())
{
    const std::string state = StateFolder();
    // Recovered into the folder the user works in: the current folder, or
    // ~/Veltris for a program started from the menu.
    recovery_ = RecoverJournals(state, currentFolder());
    if (state.empty())
        waiting_.push_back(kNoStateFolder);
    ReceiveRecorder::Options options;
    options.journalFolder = state;
    options.logPath = logPath;
    options.weighingsPath = weighingsPath;
    options.weighingsHeader = CsvHeader();
    if (!weighingsPath.empty())
        options.weighingsLayout = layoutOfFile(weighingsPath);
    recorder_ = std::make_unique<ReceiveRecorder>(options, [this](const std::string& text) { tell(text, false); });
    if (!readingsPath.empty())
        readings_ = std::make_unique<ReadingsFile>(readingsPath, [this](const std::string& text) { tell(text, false); });
    recorder_->FlushOnEndingSignals();
#ifdef _WIN32
    if (QCoreApplication* app = QCoreApplication::instance()) {
        sessionEnd_ = std::make_unique<SessionEndFlush>(*recorder_);
        app->installNativeEventFilter(sessionEnd_.get());
    }
#endif
}

ReceiveRecording::~ReceiveRecording()
{
    if (sessionEnd_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(sessionEnd_.get());
    sessionEnd_.reset();
    context_.reset();
    readings_.reset();
    recorder_.reset();
}

void ReceiveRecording::TellOver(QWidget* window)
{
    window_ = window;
    shown_ = true;
    tellWaiting();
}

void ReceiveRecording::Finish()
{
    if (readings_)
        readings_->Finish();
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
        recovery_.recovered.clear();
        tell(text, true);
    }
    std::vector<std::string> problems = std::move(recovery_.problems);
    recovery_.problems.clear();
    problems.insert(problems.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    for (const std::string& p : problems)
        tell(p, false);
}

} // namespace veltris
