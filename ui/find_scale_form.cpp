/*
 * Searches the serial ports on a worker thread while the dialog goes on handling events.
 * StartClick closes the channel, lists the ports to try and starts the thread, which reports
 * through calls queued to the user-interface thread: progress, portDone for each port, then
 * finished. A joinable worker_ is what counts as searching, so each way out goes through
 * endSearch, which stops and joins the thread and can reopen the channel. The number in search_
 * tells calls of the current search from late ones of a search already ended.
 */
#include "ui/find_scale_form.h"

#include "link/line_listen.h"
#include "link/port_map.h"
#include "platform/application.h"
#include "platform/errors.h"
#include "scale/scale_command.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace veltris {

namespace {
QString text(const std::string& s) { return QString::fromStdString(s); }
} // namespace

TFindScaleForm::TFindScaleForm(TComPort& port, QWidget* parent) : QDialog(parent), port_(port)
{
    setWindowTitle(QStringLiteral("Find scale"));
    setObjectName(QStringLiteral("FindScale"));
    setModal(false);
    resize(620, 340);

    Port = new QComboBox(this);
    Port->addItem(QStringLiteral("Every present port"));
    for (int n = 1; n <= kUsablePorts; ++n)
        Port->addItem(text(PortName(static_cast<TPortType>(n - 1))));
    // Item 0 stands for all ports, so the port with enum value 1 is item 2.
    Port->setCurrentIndex(static_cast<int>(port_.Port()) + 1);
    std::string command(CommandBytes(ScaleCommand::Read));
    // The line ending is part of the command's bytes but would break the check box's caption.
    while (!command.empty() && (command.back() == '\r' || command.back() == '\n'))
        command.pop_back();
    MayAsk = new QCheckBox(text("If nothing arrives, send the &read command (" + command + ")"), this);
    MayAsk->setChecked(true);
    auto* askWhy = new QLabel(QStringLiteral("Once at each setting: it only asks for the weight, never tares or "
                                             "zeroes. Off: press the scale's print key while the search listens."),
                              this);
    askWhy->setWordWrap(true);
    // Lines the explanation up with the check box's text, past its indicator.
    askWhy->setIndent(MayAsk->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6);
    Status = new QLabel(QStringLiteral("Listens at each common line setting for lines that make sense."), this);
    Status->setWordWrap(true);
    Results = new QPlainTextEdit(this);
    Results->setReadOnly(true);
    Results->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Start = new QPushButton(QStringLiteral("&Start"), this);
    Stop = new QPushButton(QStringLiteral("S&top"), this);
    Use = new QPushButton(QStringLiteral("&Use these settings"), this);
    Close = new QPushButton(QStringLiteral("&Close"), this);
    // An auto-default button takes over Enter when it gets the focus; with this off, Start remains
    // the dialog's default.
    for (QPushButton* b : {Start, Stop, Use, Close})
        b->setAutoDefault(false);
    Start->setDefault(true);
    Stop->setEnabled(false);
    Use->setEnabled(false);

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("&Port:"), this));
    qobject_cast<QLabel*>(top->itemAt(0)->widget())->setBuddy(Port);
    top->addWidget(Port);
    top->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Start);
    buttons->addWidget(Stop);
    buttons->addStretch();
    buttons->addWidget(Use);
    buttons->addWidget(Close);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addLayout(top);
    layout->addWidget(MayAsk);
    layout->addWidget(askWhy);
    layout->addSpacing(4);
    layout->addWidget(Status);
    layout->addWidget(Results, 1);
    layout->addLayout(buttons);

    connect(Start, &QPushButton::clicked, this, Guarded([this](bool) { StartClick(); }));
    connect(Stop, &QPushButton::clicked, this, Guarded([this](bool) { StopClick(); }));
    connect(Use, &QPushButton::clicked, this, Guarded([this](bool) { UseClick(); }));
    // Goes through reject, so during a search the first press only stops it and a second one
    // closes the window.
    connect(Close, &QPushButton::clicked, this, [this](bool) { reject(); });
}

// Destroying a joinable std::thread ends the program, so the thread is joined first. The channel
// is not reopened here.
TFindScaleForm::~TFindScaleForm() { endSearch(false); }

void TFindScaleForm::StartClick()
{

    // Assigning to worker_ while it is joinable would also end the program.
    if (Searching())
        return;
    found_.reset();
    Results->clear();
    Use->setEnabled(false);
    before_ = port_.Settings();
    wasOpen_ = port_.IsOpen();
    // The search holds the port itself: the channel lets it go meanwhile.
    if (wasOpen_) {
        port_.CloseChannel();
        if (OnChannel)
            OnChannel(false);
    }
    // Indexed by n - 1 below, like TPortType, while n itself matches the index in the Port box.
    const std::vector<PortDevice> devices = ResolvePorts(kUsablePorts);
    struct Job {
        TPortType port;
        std::string path;
    };
    std::vector<Job> jobs;
    const int chosen = Port->currentIndex(); // 0: every present port
    for (int n = 1; n <= kUsablePorts; ++n) {
        const PortDevice& d = devices[static_cast<size_t>(n - 1)];
        if (chosen != 0 && n != chosen)
            continue;
        const std::string name = PortName(static_cast<TPortType>(n - 1)) + " (" + d.path + ")";
        // An absent port is named only if the user picked it; a search over all ports passes it by
        // silently.
        if (!DevicePresent(d.path)) {
            if (chosen != 0)
                Results->appendPlainText(text(name + ": no device there"));
            continue;
        }
        if (d.refusal != PortRefusal::None) {
            Results->appendPlainText(text(name + ": the system console, skipped"));
            continue;
        }
        jobs.push_back({static_cast<TPortType>(n - 1), d.path});
    }
    // No thread was started, yet the channel may have been closed above; endSearch opens it again.
    if (jobs.empty()) {
        if (chosen == 0)
            Results->appendPlainText(QStringLiteral("No serial port is present."));
        endSearch(true);
        return;
    }
    // The thread keeps a plain pointer to this signal, so it must exist before the thread starts
    // and outlive it; endSearch joins before it resets it.
    stop_ = std::make_unique<StopSignal>();
    Start->setEnabled(false);
    Port->setEnabled(false);
    MayAsk->setEnabled(false);
    Stop->setEnabled(true);
    Stop->setFocus();
    // Read here because the worker may not touch widgets; the thread gets a copy.
    const bool mayAsk = MayAsk->isChecked();
    // What an earlier search still had on its way is not this one's.
    const unsigned search = ++search_;
    QPointer<TFindScaleForm> self(this);
    // Evaluated inside the queued calls, on the user-interface thread, so search_ needs no lock.
    // For example, search 1 is ended and search_ becomes 2; a call still queued with number 1 is
    // then dropped.
    auto ours = [self, search] { return self && self->search_ == search; };
    // The lambda may use this because the destructor joins the thread before the form goes. The
    // other captures are copies.
    worker_ = std::thread([this, ours, jobs, mayAsk, stop = stop_.get()] {
        NameThisThread("veltris-find");
        for (const Job& job : jobs) {
            const std::string name = PortName(job.port) + " (" + job.path + ")";
            FindOptions options;
            options.pace = ListeningPace();
            options.mayAsk = [mayAsk] { return mayAsk; };
            options.progress = [this, ours](const std::string& what) {
                // Queued, not blocking: endSearch waits for this thread on the user-interface
                // thread, and a call that waited for that thread in turn would deadlock.
                QMetaObject::invokeMethod(this, [this, ours, what] {
                    if (ours())
                        progress(what);
                }, Qt::QueuedConnection);
            };
            const FindResult result = FindScale(job.port, job.path, options, *stop);
            QMetaObject::invokeMethod(this, [this, ours, name, result] {
                if (ours())
                    portDone(name, result);
            }, Qt::QueuedConnection);
            // Any other outcome, a scale found included, goes on to the next port.
            if (result.outcome == FindOutcome::Stopped)
                break;
        }
        // Posted last, so it runs after the reports above. The thread stays joinable when its
        // function returns, until finished has joined it.
        QMetaObject::invokeMethod(this, [this, ours] {
            if (ours())
                finished();
        }, Qt::QueuedConnection);
    });
}

void TFindScaleForm::StopClick()
{
    if (!Searching())
        return;
    // Comes before the status text: progress calls still queued are out of date after it and
    // cannot overwrite that text.
    endSearch(true);
    Status->setText(QStringLiteral("Stopped; the channel is as it was."));
}

void TFindScaleForm::UseClick()
{
    if (!found_ || Searching())
        return;
    const LinkSettings s = found_->settings;
    port_.SetPort(s.Port);
    port_.SetBaudRate(s.BaudRate);
    port_.SetStopBits(s.StopBits);
    port_.SetDataBits(s.DataBits);
    port_.SetParityBits(s.Parity);
    // A channel that was open before the search has normally been reopened by endSearch; this
    // opens one that was closed or failed to reopen.
    if (!port_.IsOpen())
        port_.OpenChannel();
    if (OnChannel)
        OnChannel(true);
    // The open channel is now the state that endSearch restores.
    wasOpen_ = true;
    before_ = s;
    Use->setEnabled(false);
    Status->setText(text("The channel is open on " + PortName(s.Port) + ", " + SettingsWords(s) + "."));
}

void TFindScaleForm::reject()
{
    // During a search Escape only stops it and the window stays; the next one closes it.
    if (Searching()) {
        StopClick();
        return;
    }
    QDialog::reject();
}

void TFindScaleForm::closeEvent(QCloseEvent* event)
{
    // QDialog::closeEvent calls reject on a visible dialog. With the search already ended, reject
    // closes the window instead of merely stopping the search.
    endSearch(true);
    QDialog::closeEvent(event);
}

void TFindScaleForm::progress(const std::string& what)
{

    if (Searching())
        Status->setText(text("Listening: " + what));
}

void TFindScaleForm::portDone(const std::string& line, const FindResult& result)
{
    if (result.outcome == FindOutcome::Stopped)
        return;
    Results->appendPlainText(text(line + ": " + ResultWords(result)));
    // Weighings beat plain text, and among equals the first port heard stays. With text on COM1
    // and weighings on COM2 and COM3, found_ ends as COM2's result.
    const bool heard = result.outcome == FindOutcome::Weighings || result.outcome == FindOutcome::Text;
    if (heard && (!found_ || (found_->outcome == FindOutcome::Text && result.outcome == FindOutcome::Weighings)))
        found_ = result;
}

void TFindScaleForm::finished()
{
    if (!Searching())
        return;
    // Joins the thread, which has posted its last call, and reopens the channel before the result
    // is shown.
    endSearch(true);
    Status->setText(found_ ? text("Found: " + PortName(found_->settings.Port) + ", " + SettingsWords(found_->settings) +
                                  ". Use these settings, or close to keep the channel as it was.")
                           : QStringLiteral("No scale was heard; the channel is as it was."));
    // Use is enabled here alone, so it needs a search that ran to its end and heard something.
    Use->setEnabled(found_.has_value());
    if (found_)
        Use->setFocus();
}

// Also called with no search running: the join is then skipped, while the buttons and, if asked
// for, the channel are still put back.
void TFindScaleForm::endSearch(bool restore)
{
    if (worker_.joinable()) {
        // Raised before the join, or the user-interface thread would wait until every remaining
        // port had been tried.
        stop_->Raise();
        worker_.join();
        // Makes the calls this search still has in the event queue out of date.
        ++search_;
    }
    stop_.reset();
    Start->setEnabled(true);
    Port->setEnabled(true);
    MayAsk->setEnabled(true);
    Stop->setEnabled(false);
    if (restore && wasOpen_ && !port_.IsOpen()) {
        // A failure to open is shown among the results and not passed on, so that stopping or
        // closing the window still runs to its end.
        try {
            port_.OpenChannel();
            if (OnChannel)
                OnChannel(true);
        } catch (const Exception& e) {
            Results->appendPlainText(text("The channel could not be opened again: " + e.Message()));
        }
    }
}

} // namespace veltris
