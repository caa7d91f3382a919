#include "ui/glowny.h"

#include "platform/dialogs.h"
#include "platform/signals.h"
#include "ui/info.h"
#include "ui/maximised_layout.h"
#include "desktop/title_bar.h"
#include "desktop/window_system.h"
#include "platform/system_fonts.h"
#include "link/settings_file.h"
#include "ui/transcript_files.h"
#include "ui/find_scale_form.h"
#include "ui/typing_panel.h"
#include "ui/weighings_form.h"
#include "ui/weighings_report.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTimer>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace veltris {

TForm2* Form2 = nullptr;

namespace {
// The window's restored bounds, frame included.
const QRect kRestoredBounds(242, 181, 696, 480);
// A load longer than this shows its progress, and the window is brought up to
// date this often while it goes on.
constexpr qint64 kQuietLoadMs = 250;
constexpr qint64 kLoadFrameMs = 40;
// The channel button's captions: the design's, then the two its handlers
// write (with a small c in "channel").
constexpr const char* kChannelDesignCaption = "C&lose Channel";
constexpr const char* kCloseChannelCaption = "C&lose channel";
constexpr const char* kOpenChannelCaption = "Open channe&l";

// The access letter of a caption ("C&lose" -> 'l'), or 0.
QChar accessLetter(const QString& caption)
{
    for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != QLatin1Char('&'))
            continue;
        if (caption[i + 1] != QLatin1Char('&'))
            return caption[i + 1].toLower();
        ++i; // "&&" is a plain ampersand
    }
    return QChar();
}

QPushButton* makeButton(QWidget* parent, const char* caption, int left, int top, int width, bool visible)
{
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setGeometry(left, top, width, 25);
    // A button with the focus is pressed by Enter as by Space.
    b->setAutoDefault(true);
    b->setVisible(visible);
    return b;
}

// While a file loads, the one thing the user can do is stop it: Escape, or
// Cancel in the progress box (its Escape and close box too), stops it; Quit
// (its shortcut) and closing the main window stop it and are remembered, to
// be carried out after it. Every other key, click and shortcut is held back
// from the program's windows, so that no other command runs in the middle of
// a load.
class LoadStopper : public QObject {
public:
    enum class Then { Nothing, Quit, Close };

    LoadStopper(QWidget* window, QAction* quit) : window_(window), quit_(quit) { qApp->installEventFilter(this); }
    ~LoadStopper() override { qApp->removeEventFilter(this); }

    void SetBox(QWidget* box) { box_ = box; }
    void Stop(Then then = Then::Nothing)
    {
        stopped_ = true;
        if (then_ == Then::Nothing)
            then_ = then;
    }
    bool Stopped() const { return stopped_; }
    Then After() const { return then_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(e);
            if (QKeySequence(key->keyCombination()) == quit_->shortcut())
                Stop(Then::Quit);
            else if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier)
                Stop();
            else if (inBox(watched))
                return false; // the box's own keys (Space on Cancel)
            e->accept(); // a ShortcutOverride taken: no shortcut runs
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
            return !inBox(watched);
        case QEvent::Shortcut:
            return true;
        case QEvent::Close:
            // The close box of the main window (seen first by its platform
            // window, then by the widget).
            if (watched == window_ || (window_->windowHandle() && watched == window_->windowHandle())) {
                Stop(Then::Close);
                e->ignore();
                return true;
            }
            return false;
        default:
            return false;
        }
    }

private:
    bool inBox(QObject* watched) const
    {
        if (!box_)
            return false;
        if (auto* w = qobject_cast<QWidget*>(watched))
            return w->window() == box_;
        return box_->windowHandle() && watched == box_->windowHandle();
    }

    QWidget* window_;
    QAction* quit_;
    QWidget* box_ = nullptr;
    bool stopped_ = false;
    Then then_ = Then::Nothing;
};
} // namespace

TForm2::TForm2(QWidget* parent)
    : QMainWindow(parent),
      maximised_(std::make_unique<MaximisedLayout>(this, kRestoredBounds, [this] {
          pozycjonowanie();
          repaint();
      })),
      typist_(std::make_unique<WeighingTypist>(WeighingList1, ProgramSettings::Read()))
{
    makeWindow();
    makeControls();
    makeMenu();
    makeCover();
    wire();
}

// The window itself: its help, title, frame and font.
void TForm2::makeWindow()
{
    HelpContext = 20;
    HelpFile = "veltris";
    setWindowTitle(QStringLiteral("Veltris"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // No maximise button, yet the window manager must let the program
    // maximise the window at each activation.
    Desktop().RequestNoMaximiseButton(this);
    // Where the window system draws no frame (a Wayland compositor that
    // leaves it to its clients), the program's own: the menu bar and the
    // client area lie inside it.
    TitleBar::Give(this, [this](const QMargins& frame) { setContentsMargins(frame); });
    // The system's own font where the program uses it (Windows); else the
    // design's small sans-serif.
    if (!SystemFontsInUse()) {
        QFont f = font();
        f.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
        f.setPixelSize(11);
        setFont(f);
    }
}

// The client area and its controls at their design places.
void TForm2::makeControls()
{
    client_ = new QWidget(this);
    setCentralWidget(client_);

    // Controls in the order of their creation; the tab order follows it.
    Bevel1 = new QFrame(client_);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
    Bevel1->setLineWidth(1);
    Bevel1->setGeometry(280, 56, 50, 50);
    Memo1 = new TMemo(client_);
    Memo1->setGeometry(88, 112, 185, 89);
    Memo1->SetText("\r\n");
    const struct {
        QPushButton* TForm2::*button;
        const char* caption;
        int left, top, width;
        bool visible;
        void (TForm2::*onClick)(QObject*);
    } buttons[] = {
        {&TForm2::Button1, "&Tare", 56, 264, 75, false, &TForm2::Button1Click},
        {&TForm2::Button2, "&Zero", 200, 264, 75, false, &TForm2::Button2Click},
        {&TForm2::Button3, "Rea&d", 360, 264, 75, false, &TForm2::Button3Click},
        {&TForm2::Button4, "&Clear Window", 416, 112, 113, true, &TForm2::Button4Click},
        {&TForm2::Button5, kChannelDesignCaption, 496, 264, 75, true, &TForm2::Button5Click},
    };
    QWidget* before = Memo1;
    for (const auto& d : buttons) {
        QPushButton* b = this->*d.button = makeButton(client_, d.caption, d.left, d.top, d.width, d.visible);
        setTabOrder(before, b);
        before = b;
        b->installEventFilter(this);
        // Whatever a handler raises goes to the error report.
        connect(b, &QPushButton::clicked, this, Guarded([this, b, onClick = d.onClick](bool) { (this->*onClick)(b); }));
    }
}

// The menu bar, its menus and their items with their shortcuts.
void TForm2::makeMenu()
{
    MainMenu1 = menuBar();
    Plik1 = MainMenu1->addMenu(QStringLiteral("&File"));
    RS2321 = MainMenu1->addAction(QStringLiteral("&RS-232"));
    connect(RS2321, &QAction::triggered, this, Guarded([this](bool) { RS2321Click(RS2321); }));
    Pomoc1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    const struct {
        QMenu* menu;
        QAction* TForm2::*item;
        const char* caption;
        QKeyCombination keys;
        void (TForm2::*onClick)(QObject*);
    } items[] = {
        {Plik1, &TForm2::Otwrz1, "Open", Qt::CTRL | Qt::Key_O, &TForm2::Otwrz1Click},
        {Plik1, &TForm2::Zapisz1, "Save", Qt::CTRL | Qt::Key_S, &TForm2::Zapisz1Click},
        {Plik1, &TForm2::Weighings1, "Weighings", QKeyCombination(Qt::Key_F3), &TForm2::Weighings1Click},
        {Plik1, &TForm2::Koniec1, "Quit", Qt::CTRL | Qt::Key_Q, &TForm2::Koniec1Click},
        {Pomoc1, &TForm2::Oproducencie1, "About...", QKeyCombination(Qt::Key_F2), &TForm2::Oproducencie1Click},
        {Pomoc1, &TForm2::Help1, "Help", QKeyCombination(Qt::Key_F1), &TForm2::Help1Click},
    };
    for (const auto& d : items) {
        QAction* a = this->*d.item = d.menu->addAction(QString::fromLatin1(d.caption));
        a->setShortcut(QKeySequence(d.keys));
        a->setShortcutContext(Qt::WindowShortcut);
        a->setShortcutVisibleInContextMenu(true);
        connect(a, &QAction::triggered, this, Guarded([this, a, onClick = d.onClick](bool) { (this->*onClick)(a); }));
    }

    // F1 while a menu is open asks for the menu items' help context (none).
    Plik1->installEventFilter(this);
    Pomoc1->installEventFilter(this);
}

void TForm2::makeCover()
{
    // Until the first layout a plain cover lies over the controls: at their
    // design places (a small transcript at the top left, Clear Window in the
    // middle, the separator as a 50 x 50 box) they would stand on the screen
    // from the show until the first activation has laid the window out, and
    // the layout would then take them all away. They stay shown under it, so
    // that the first activation gives the transcript the focus as always;
    // a click on the cover reaches none of them.
    cover_ = new QWidget(client_);
    cover_->setAutoFillBackground(true);
    cover_->setGeometry(client_->rect());
    cover_->raise();
    client_->installEventFilter(this);
}

// The file dialogs, the port's and the watchdog's handlers, and the bounds the
// window is created with.
void TForm2::wire()
{
    OpenDialog1.Filter = SaveDialog1.Filter = "Text files|*.txt|All files|*.*";

    comPortEvents_ = ComPort1.Bind([this](int32_t count) { ComPort1RxChar(nullptr, count); },
                                   [this](TComPort::End how, const Exception& e) { channelFailed(how, e); });
    // The watchdog's design interval runs from here until FormCreate stops it.
    Timer1.SetOnTimer(Guarded([this] { Timer1Timer(nullptr); }));

    // Restored bounds of the design (outer bounds until the frame is known,
    // see MaximisedLayout); the window is created maximised.
    setGeometry(kRestoredBounds);
    setWindowState(Qt::WindowMaximized);
}

TForm2::~TForm2()
{
    if (Form2 == this)
        Form2 = nullptr;
    if (weighingsForm_)
        weighingsForm_->removeEventFilter(this);
}

// ------------------------------------------------------------ window events

bool TForm2::event(QEvent* e)
{
    // Activated only when the focus comes from another window of the
    // program, or from none: not back from a modal dialog, another
    // application or a minimised state.
    if (TApplication::Instance().NoteFormEvent(this, e))
        RunHandler([this] { FormActivate(this); });
    // The Weighings window stays above the main window when that is clicked
    // or a box over it closes (see RequestOwner).
    if (e->type() == QEvent::WindowActivate && weighingsForm_ && weighingsForm_->isVisible() &&
        !weighingsForm_->isMinimized())
        Desktop().KeepAboveOwner(weighingsForm_.get());
    const bool result = QMainWindow::event(e);
    if (e->type() == QEvent::Show || e->type() == QEvent::Hide || e->type() == QEvent::WindowStateChange)
        updateWatched();
    return result;
}

void TForm2::updateWatched()
{
    const auto onScreen = [](const QWidget* w) { return w && w->isVisible() && !w->isMinimized(); };
    ComPort1.SetWatched(onScreen(this) || onScreen(weighingsForm_.get()));
}

bool TForm2::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == client_ && e->type() == QEvent::Resize && cover_)
        cover_->setGeometry(client_->rect());
    if (weighingsForm_ && watched == weighingsForm_.get() &&
        (e->type() == QEvent::Show || e->type() == QEvent::Hide || e->type() == QEvent::WindowStateChange))
        updateWatched();
    if (e->type() == QEvent::KeyPress && qobject_cast<QMenu*>(watched)) {
        // The menu items have no help context of their own.
        if (TApplication::Instance().HelpKey(static_cast<QKeyEvent*>(e), 0))
            return true;
    }
    if (e->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched)) {
        if (accessKey(static_cast<QKeyEvent*>(e)))
            return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

bool TForm2::accessKey(QKeyEvent* e)
{
    if (e->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier))
        return false;
    const QString typed = e->text();
    if (typed.size() != 1 || !typed[0].isLetterOrNumber())
        return false;
    const QChar letter = typed[0].toLower();
    for (QPushButton* b : {Button1, Button2, Button3, Button4, Button5}) {
        // A hidden or disabled button takes neither the focus nor its key.
        if (b->isVisible() && b->isEnabled() && accessLetter(b->text()) == letter) {
            b->setFocus(Qt::ShortcutFocusReason);
            b->click();
            return true;
        }
    }
    return false;
}

void TForm2::closeEvent(QCloseEvent* e)
{
    // After the shutdown steps have run (by Quit), closing the window on the
    // way out runs them no second time.
    if (shutDown_) {
        e->accept();
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    if (!RunHandler([&] { FormClose(this, action); })) {
        e->ignore(); // the shutdown failed: the window stays open
        return;
    }
    e->accept();
}

void TForm2::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    maximised_->GeometryChanged();
}

void TForm2::moveEvent(QMoveEvent* e)
{
    QMainWindow::moveEvent(e);
    maximised_->GeometryChanged();
}

void TForm2::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange)
        maximised_->StateChanged();
}

// ------------------------------------------------------------ handlers

void TForm2::FormCreate(QObject*)
{
    Timer1.SetInterval(0);
    czytaj_rs232();
    ComPort1.OpenChannel();
}

void TForm2::FormClose(QObject*, TCloseAction&) { shutdown(); }

void TForm2::Koniec1Click(QObject*) { shutdown(); }

void TForm2::shutdown()
{
    lostDevice_.Stop();
    ComPort1.CloseChannel();
    try {
        zapisz_rs232();
    } catch (const std::exception& e) {
        // The settings cannot be written (the folder is gone, the disk is
        // full): reported as always, and then the user may still end the
        // program, leaving the old settings file as it was.
        TApplication::Instance().HandleException(e);
        if (ShowMessage({.parent = this,
                         .text = "The line settings could not be saved. Quit without saving them?",
                         .caption = TApplication::Instance().Title,
                         .buttons = MsgButtons::YesNo,
                         .icon = MsgIcon::Question}) != mrYes)
            throw EAbort(); // reported already: the program goes on running
    }
    shutDown_ = true;
    TApplication::Instance().Terminate();
}

void TForm2::czytaj_rs232() { ReadSettingsFile(ComPort1); }

void TForm2::zapisz_rs232() { WriteSettingsFile(ComPort1); }

void TForm2::FormActivate(QObject*)
{
    // Qt's state can say maximised while the window manager has not made the
    // window any larger: laid out at once only when it really fills the work
    // area.
    if (!isMaximized() || !Desktop().FillsWorkArea(this) || maximised_->Pending()) {
        if (isMaximized() && !isMinimized())
            Desktop().RequestMaximise(this); // Qt would see nothing to ask for
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        // The window manager maximises in its own time: lay out with the
        // maximised geometry once it is there.
        maximised_->Await();
        return;
    }
    pozycjonowanie();
    repaint();
}

QRect TForm2::OuterBounds() const { return Desktop().OuterBounds(this); }

void TForm2::pozycjonowanie()
{
    ++layoutRuns_;
    const QRect outer = OuterBounds();
    const MainLayout l = ComputeMainLayout(outer.width(), outer.height(), outer.top());
    auto place = [](QWidget* w, const Bounds& b) { w->setGeometry(b.Left, b.Top, b.Width, b.Height); };
    place(Memo1, l.Memo1);
    place(Button1, l.Button1);
    place(Button2, l.Button2);
    place(Button3, l.Button3);
    place(Button4, l.Button4);
    place(Button5, l.Button5);
    place(Bevel1, l.Bevel1);
    if (layoutRuns_ == 1) {
        client_->removeEventFilter(this);
        delete std::exchange(cover_, nullptr);
        // Queued: the caller paints the layout first.
        QTimer::singleShot(0, this, [this] {
            for (auto& [context, then] : std::exchange(afterFirstLayout_, {}))
                if (context)
                    then();
        });
    }
}

void TForm2::AfterFirstLayout(QObject* context, std::function<void()> then)
{
    if (layoutRuns_ == 0)
        afterFirstLayout_.emplace_back(context, std::move(then));
    else
        QTimer::singleShot(0, context, std::move(then));
}

void TForm2::UseRecording(Recording* recording)
{
    recording_ = recording;
    WeighingList1.UseRecording(recording);
}

void TForm2::RS2321Click(QObject*) { ComPort1.ShowSettingsDialog(this); }

void TForm2::Button4Click(QObject*)
{
    Memo1->Clear();
    if (recording_)
        recording_->TranscriptCleared();
}

void TForm2::Button5Click(QObject*)
{
    // The user takes over: no reopen behind their back.
    lostDevice_.Stop();
    if (Button5->text() == QLatin1String(kOpenChannelCaption)) {
        ComPort1.OpenChannel();
        captionChannelButton(true);
        lostDevice_.CloseBox(); // the lost device's box is out of date now
    } else {
        ComPort1.CloseChannel();
        captionChannelButton(false);
    }
}

void TForm2::captionChannelButton(bool channelOpen)
{
    Button5->setText(QLatin1String(channelOpen ? kCloseChannelCaption : kOpenChannelCaption));
}

void TForm2::sendCommand(ScaleCommand command)
{
    if (!ComPort1.IsOpen())
        return;
    // One write a byte, each waiting for its byte to go out.
    for (char c : CommandBytes(command))
        ComPort1.SendText(std::string(1, c));
}

void TForm2::Button1Click(QObject*) { sendCommand(ScaleCommand::Tare); }

void TForm2::Button2Click(QObject*) { sendCommand(ScaleCommand::Zero); }

void TForm2::Button3Click(QObject*)
{
    if (!ComPort1.IsOpen())
        return;
    sendCommand(ScaleCommand::Read);
    Timer1.SetInterval(3000);
}

void TForm2::ComPort1RxChar(QObject*, int32_t Count)
{
    Timer1.SetInterval(0);
    std::string received;
    ComPort1.ReadReceived(received, Count, &arrivals_);
    if (received.empty())
        return;
    Memo1->AppendReceived(received);
    // Both or neither before an ending: its flush never finds bytes in the
    // log whose weighings the list has not been handed.
    EndingSignalsHeld held;
    if (recording_)
        recording_->Received(received);
    WeighingList1.Received(received, arrivals_, ComPort1.Opening());
}

void TForm2::Weighings1Click(QObject*) { OpenWeighings(true); }

void TForm2::OpenWeighings(bool activate)
{
    if (!weighingsForm_) {
        weighingsForm_ = std::make_unique<TWeighingsForm>(
            WeighingList1, [this](ScaleCommand command) { sendCommand(command); }, [this] { Button3Click(Button3); }, this);
        weighingsForm_->installEventFilter(this);
        weighingsForm_->DescribeLine = [this] { return LineText(ComPort1); };
        weighingsForm_->OnFindScale = [this] { OpenFindScale(); };
        weighingsForm_->ShowTyping(*typist_);
        // First shown at the right of the screen, over the main window's
        // right margin, so that the transcript's lines stay in view; on a
        // small screen no larger than the screen leaves room for, frame and
        // all, yet never smaller than its rows need.
        if (QScreen* s = screen()) {
            const QRect area = s->availableGeometry();
            constexpr int kFrame = 40; // about what a window manager adds around a window
            const QSize room(area.width() - 24 - kFrame, area.height() - kFrame);
            const QSize size =
                weighingsForm_->size().boundedTo(room).expandedTo(weighingsForm_->minimumSizeHint());
            weighingsForm_->resize(size);
            const int top = std::max(area.top(), std::min(area.top() + 64, area.bottom() - kFrame - size.height()));
            weighingsForm_->move(std::max(area.left(), area.right() - size.width() - 24), top);
        }
    }
    weighingsForm_->RecordedFile = recording_ ? recording_->WeighingsFile() : std::string();
    weighingsForm_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
    weighingsForm_->show();
    // It belongs to the main window: kept above it when the main window is
    // clicked or a box over it closes, not above other programs.
    Desktop().RequestOwner(weighingsForm_.get(), this);
    weighingsForm_->raise();
    if (activate)
        weighingsForm_->activateWindow();
}

void TForm2::OpenFindScale()
{
    if (!findScaleForm_) {
        findScaleForm_ = std::make_unique<TFindScaleForm>(ComPort1, weighingsForm_ ? static_cast<QWidget*>(weighingsForm_.get()) : this);
        findScaleForm_->OnChannel = [this](bool open) {
            // The user took the channel over: no reopen behind their back.
            lostDevice_.Stop();
            captionChannelButton(open);
        };
    }
    findScaleForm_->show();
    findScaleForm_->raise();
    findScaleForm_->activateWindow();
}

void TForm2::Timer1Timer(QObject*)
{
    Timer1.SetInterval(0);
    ShowMessage({.parent = this,
                 .text = "Communication failure with scale!",
                 .caption = "RS-232",
                 .buttons = MsgButtons::OkCancel,
                 .icon = MsgIcon::None});
    ComPort1.ShowSettingsDialog(this);
}

void TForm2::Otwrz1Click(QObject*)
{
    if (!OpenDialog1.Execute(this))
        return;
    // A long load shows its progress and keeps the window painted. Nothing
    // else runs meanwhile: received bytes wait in the channel, to be appended
    // after the loaded lines, and input is held back, except what stops the
    // load: Escape, Cancel in the progress box, Quit and closing the window.
    // A stopped load leaves the transcript as it was; Quit and close are
    // carried out once the load has let go of the file and the channel.
    LoadStopper::Then then = LoadStopper::Then::Nothing;
    {
        QElapsedTimer clock;
        clock.start();
        qint64 lastLook = 0;
        LoadStopper stopper(this, Koniec1);
        std::unique_ptr<QProgressDialog> shown;
        ComPort1.HoldEvents(true);
        struct Release {
            TComPort& port;
            ~Release() { port.HoldEvents(false); }
        } release{ComPort1};
        const bool loaded = LoadTranscript(*Memo1, OpenDialog1.FileName, [&](uint64_t taken, uint64_t size) {
            if (clock.elapsed() - lastLook < kLoadFrameMs)
                return true;
            lastLook = clock.elapsed();
            if (!shown && clock.elapsed() >= kQuietLoadMs) {
                shown = std::make_unique<QProgressDialog>(QStringLiteral("Loading ") +
                                                              QString::fromLocal8Bit(OpenDialog1.FileName.c_str()),
                                                          QStringLiteral("Cancel"), 0, 1000, this);
                shown->setWindowTitle(QStringLiteral("Veltris"));
                // Not modal: a modal box would keep the main window's close
                // box from reaching the program. The stopper holds back input
                // instead.
                shown->setWindowModality(Qt::NonModal);
                shown->setMinimumDuration(0);
                shown->setAutoClose(false);
                shown->setAutoReset(false);
                stopper.SetBox(shown.get());
                QObject::connect(shown.get(), &QProgressDialog::canceled, [&stopper] { stopper.Stop(); });
                shown->show();
            }
            if (shown)
                shown->setValue(size ? static_cast<int>(taken * 1000 / size) : 1000);
            QCoreApplication::processEvents();
            return !stopper.Stopped();
        });
        // The received bytes it replaced are no longer the transcript's.
        if (loaded && recording_)
            recording_->TranscriptCleared();
        then = stopper.After();
    }
    if (then == LoadStopper::Then::Quit)
        Koniec1Click(Koniec1);
    else if (then == LoadStopper::Then::Close)
        close();
}

void TForm2::Zapisz1Click(QObject*)
{
    if (!SaveDialog1.Execute(this))
        return;
    SaveTranscript(*Memo1, WithTextExtension(SaveDialog1.FileName));
    if (recording_)
        recording_->TranscriptSaved();
}

void TForm2::Oproducencie1Click(QObject*)
{
    if (Form3)
        Form3->ShowAbout();
}

void TForm2::Help1Click(QObject*) { TApplication::Instance().HelpJump("Hlp_Veltris_"); }

} // namespace veltris

namespace veltris {

// ------------------------------------------------------------ a lost device

void TForm2::channelFailed(TComPort::End how, const Exception& e)
{
    // The channel is closed by now: the button offers to open it (one press).
    captionChannelButton(false);
    if (!lostDevice_.ChannelEnded(how))
        TApplication::Instance().HandleException(e);
}

bool TForm2::WaitingForDevice() const { return lostDevice_.Waiting(); }

QMessageBox* TForm2::LostDeviceBox() const { return lostDevice_.Box(); }

} // namespace veltris
