// The main window: the transcript view, the channel and command buttons, the
// menu bar, the serial channel and the response watchdog.
#pragma once

#include "platform/application.h"
#include "link/com_port.h"
#include "platform/file_dialog.h"
#include "ui/layout.h"
#include "ui/lost_device_watch.h"
#include "platform/timer.h"
#include "record/recording.h"
#include "ui/transcript_view.h"
#include "scale/scale_command.h"
#include "scale/weighings.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QKeyEvent;

class QAction;
class QFrame;
class QMenu;
class QMenuBar;
class QMessageBox;
class QPushButton;

namespace veltris {

class MaximisedLayout;
class TWeighingsForm;
class TFindScaleForm;
class WeighingTypist;

// What closing the window does with it; the close handler leaves it as it is.
enum class TCloseAction { caHide };

class TForm2 : public QMainWindow, public HelpHolder {
public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    TMemo* Memo1;
    QMenuBar* MainMenu1;
    QMenu* Plik1;
    QAction* RS2321;
    QMenu* Pomoc1;
    QAction* Otwrz1;
    QAction* Zapisz1;
    QAction* Koniec1;
    TComPort ComPort1;
    QAction* Oproducencie1;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button3;
    TOpenDialog OpenDialog1;
    TSaveDialog SaveDialog1;
    QPushButton* Button4;
    QPushButton* Button5;
    TTimer Timer1;
    QFrame* Bevel1;
    QAction* Help1;
    // File > Weighings (F3): the Weighings window, and the weighings read
    // from what the channel receives, which it shows.
    QAction* Weighings1;
    WeighingList WeighingList1;

    void FormClose(QObject* Sender, TCloseAction& Action);
    void FormActivate(QObject* Sender);
    void pozycjonowanie();
    void Koniec1Click(QObject* Sender);
    void RS2321Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void Oproducencie1Click(QObject* Sender);
    void Otwrz1Click(QObject* Sender);
    void Zapisz1Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button1Click(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void ComPort1RxChar(QObject* Sender, int32_t Count);
    void czytaj_rs232();
    void zapisz_rs232();
    void Help1Click(QObject* Sender);
    void Weighings1Click(QObject* Sender);
    // Shows the Weighings window (made the first time), given the focus or
    // left beside the main window without it.
    void OpenWeighings(bool activate);
    // The Weighings window, once it has been opened (else null).
    TWeighingsForm* WeighingsForm() const { return weighingsForm_.get(); }
    // The Find scale window (Find scale... in the Weighings window), made the
    // first time it is asked for.
    void OpenFindScale();
    TFindScaleForm* FindScaleForm() const { return findScaleForm_.get(); }
    // Types the weighings into the active window, when the user turned it on.
    WeighingTypist& Typist() { return *typist_; }

    // How many times the layout has run (the window's own bookkeeping).
    int LayoutRuns() const { return layoutRuns_; }
    // Runs `then` once the window's first layout is on the screen (soon, if
    // it is already), unless `context` has gone by then. What is to be shown
    // over the window at start waits for this, so that it never stands over
    // the design's places.
    void AfterFirstLayout(QObject* context, std::function<void()> then);
    // The window's outer bounds, frame included, as the window manager has
    // them now.
    QRect OuterBounds() const;
    // Whether the window waits for a lost device to come back.
    bool WaitingForDevice() const;
    // The box that says a device was lost, while it is open (else null).
    QMessageBox* LostDeviceBox() const;
    // What the window tells of what it receives and of its transcript
    // (none: nothing is recorded). Handed over before FormCreate opens the
    // channel, and outlives the window, or is taken back first.
    void UseRecording(Recording* recording);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // The constructor's steps, in their order.
    void makeWindow();
    void makeControls();
    void makeMenu();
    void makeCover();
    void wire();

    void sendCommand(ScaleCommand command);
    // The channel button offers what the channel's state leaves to do:
    // close an open channel, open a closed one.
    void captionChannelButton(bool channelOpen);
    // The shutdown steps of Quit and of closing the window.
    void shutdown();
    // Plain-letter access keys while a button has the focus.
    bool accessKey(QKeyEvent* e);
    // Tells the channel whether a window that shows the bytes as they come
    // is on the screen (not hidden, not minimised).
    void updateWatched();
    // The channel failed while open: a device that went away is named in
    // plain words and watched for (lostDevice_); any other failure is
    // reported as it is.
    void channelFailed(TComPort::End how, const Exception& e);

    QWidget* client_;
    // Over the controls until the first layout (see the constructor).
    QWidget* cover_ = nullptr;
    // Where each read of the device began in the bytes of a receive event.
    std::vector<ArrivalMark> arrivals_;
    Recording* recording_ = nullptr;
    int layoutRuns_ = 0;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> afterFirstLayout_;
    bool shutDown_ = false;
    // The layout of an activation that had to maximise, and the restored
    // bounds, once the window manager has settled the geometry.
    std::unique_ptr<MaximisedLayout> maximised_;
    std::unique_ptr<WeighingTypist> typist_; // after the list, before the window that shows it
    std::unique_ptr<TWeighingsForm> weighingsForm_;
    std::unique_ptr<TFindScaleForm> findScaleForm_;
    LostDeviceWatch lostDevice_{ComPort1, this, [this] { captionChannelButton(true); }};
    // The channel's events, bound to this window. The last member, so the
    // first to go: the channel, closed as it goes after the watchdog, hands
    // nothing to a window on its way out.
    TComPort::Binding comPortEvents_;
};

// The one main window of the program.
extern TForm2* Form2;

} // namespace veltris
