#include "app/startup.h"

#include "platform/application.h"
#include "ui/artwork.h"
#include "ui/glowny.h"
#include "ui/help_viewer.h"
#include "ui/info.h"
#include "ui/typing_panel.h"
#include "app/prezentacja.h"
#include "app/command_line.h"
#include "link/settings_file.h"
#include "platform/errors.h"
#include "record/receive_recording.h"
#include "scale/formats.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QTimer>

#include "platform/program.h"

#include <cstdio>

#ifndef VELTRIS_DATA_RELATIVE
#define VELTRIS_DATA_RELATIVE "../share/veltris"
#endif

namespace veltris {

std::string DataFolder()
{
    // Beside the program wherever it was installed (any prefix, a DESTDIR, an
    // unpacked package, the installer's folder on Windows), and in the build,
    // which lays its data out the same way.
    const QString exe = ProgramFile();
    const QString folder = QFileInfo(exe).absolutePath() + QStringLiteral("/" VELTRIS_DATA_RELATIVE);
    return QDir::cleanPath(folder).toStdString();
}

std::string ApplicationHelpFile() { return DataFolder() + "/VELTRIS.HLP"; }

bool EnterDesktopFolder()
{
    bool made = false;
    const std::string folder = DesktopWorkFolder(&made);
    if (folder.empty())
        return false;
    if (!QDir::setCurrent(QString::fromStdString(folder)))
        return false;
    if (made) {
        try {
            WriteSettingsFile(LinkSettings{}, folder + "/" + kSettingsFileName);
        } catch (const Exception& e) {
            // The start goes on and reports the missing file as any start does.
            std::fprintf(stderr, "veltris: cannot write %s/%s: %s\n", folder.c_str(), kSettingsFileName, e.what());
        }
    }
    return true;
}

void StartProgram(Recording* recording)
{
    TApplication& app = TApplication::Instance();
    app.Title = "Veltris";
    app.HelpFile = ApplicationHelpFile();
    app.SetHelpEngine(std::make_shared<ViewerHelpEngine>(DataFolder()));
    QApplication::setApplicationName(QStringLiteral("Veltris"));
    QApplication::setWindowIcon(ProgramIcon());
    // The splash stays the main form, hidden, to the end: the program ends
    // through its shutdown steps, not when its last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    Form1 = new TForm1;
    app.MainForm = Form1;
    Form2 = new TForm2;
    Form2->UseRecording(recording);
    // The user's own formats, beside the port map: a pattern that is wrong is
    // said here and in the Weighings window, and the others are used.
    auto formats = std::make_shared<UserFormats>(UserFormats::Load(UserFormats::DefaultPath()));
    for (const UserFormats::Problem& p : formats->Problems())
        std::fprintf(stderr, "veltris: %s%s%s\n", formats->Name().c_str(),
                     p.line > 0 ? (", line " + std::to_string(p.line) + ": ").c_str() : ": ", p.message.c_str());
    Form2->WeighingList1.UseFormats(std::move(formats));
    RunHandler([] { Form2->FormCreate(Form2); });
    Form3 = new TForm3;

    // The event loop shows the splash first, unless the handover has already
    // taken place (an error report kept open past the splash's time).
    QTimer::singleShot(0, [] {
        if (Form1 && !Form1->HandedOver())
            Form1->show();
    });
}

void ReportOnceMainWindowLaidOut(ReceiveRecording& recording)
{
    if (!Form2) {
        recording.TellOver(nullptr);
        return;
    }
    Form2->AfterFirstLayout(recording.Context(), [&recording] { recording.TellOver(Form2); });
}

namespace {
// Waits for the main window's first activation, then opens the Weighings
// window beside it, once the activation (maximising and laying out) is done.
class WeighingsWithMainWindow : public QObject {
public:
    explicit WeighingsWithMainWindow(QObject* parent) : QObject(parent) { Form2->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == Form2 && e->type() == QEvent::WindowActivate) {
            Form2->removeEventFilter(this);
            QMetaObject::invokeMethod(this, [this] {
                if (Form2)
                    RunHandler([] { Form2->OpenWeighings(false); });
                deleteLater();
            }, Qt::QueuedConnection);
        }
        return false;
    }
};
} // namespace

void ShowWeighingsWithMainWindow()
{
    if (Form2)
        new WeighingsWithMainWindow(Form2);
}

void TypeFromTheStart(const std::string& templ)
{
    if (!Form2)
        return;
    Form2->Typist().SetTemplate(templ, false);
    Form2->Typist().SetOn(true, false);
    if (!Form2->Typist().Unavailable().empty())
        std::fprintf(stderr, "veltris: --type: %s\n", Form2->Typist().Unavailable().c_str());
}

void FinishProgram()
{
    for (QWidget* w : std::initializer_list<QWidget*>{Form3, Form2, Form1})
        if (w)
            w->hide();
    delete Form3;
    delete Form2;
    delete Form1;
    TApplication::Instance().HelpQuit();
}

} // namespace veltris
