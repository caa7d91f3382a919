/*
 * Builds the program's windows for a test and records what they show. SetUp comes first, as it
 * points VELTRIS_COM1 at the test line and installs the answers to boxes and dialogs before a
 * window exists. A test then creates one main window or starts the whole program, and TearDown
 * takes down either.
 */
#include "program_fixture.h"

#include "app/startup.h"
#include "link/serial_form.h"
#include "platform/application.h"
#include "platform/file_dialog.h"
#include "ui/glowny.h"
#include "app/prezentacja.h"

#include <QComboBox>
#include <QDialog>

#include <cstdlib>

using namespace veltris;

namespace testing_support {

void ProgramTest::SetUp()
{
    SetEnv("VELTRIS_COM1", pty.DevicePath());
    user.AnswerBoxes([this](const MessageRequest& r) {
        // The box is recorded before onBox runs, so the callback already finds it in Texts() and
        // `events`.
        boxes.push_back(r);
        events.push_back("box:" + r.text);
        if (onBox)
            onBox();
        return int(mrOk);
    });
    user.AnswerDialogs([this](QDialog&) {
        events.push_back("dialog");
        return int(QDialog::Rejected);
    });
    // The application object is shared by the tests of a process, so a termination left by an
    // earlier one is cleared.
    TApplication::Instance().ResetTerminated();
}

void ProgramTest::TearDown()
{
    // The fixture's own window goes before FinishProgram, which runs only if Form1 is set.
    form.reset();
    if (Form1)
        FinishProgram();
}

void ProgramTest::WriteSettings(const std::string& settings) { WriteAll(dir.File("setuprs232.txt"), settings); }

void ProgramTest::CreateMainWindow(const std::string& settings)
{
    if (!settings.empty())
        WriteSettings(settings);
    form = std::make_unique<TForm2>();
    RunHandler([&] { form->FormCreate(form.get()); });
}

void ProgramTest::StartWholeProgram(bool withSettings)
{
    if (withSettings)
        WriteSettings();
    StartProgram();
}

std::vector<std::string> ProgramTest::Texts() const
{
    std::vector<std::string> texts;
    for (const auto& b : boxes)
        texts.push_back(b.text);
    return texts;
}

void ChooseInDialog(TSerialFrm& dialog, const LinkSettings& s)
{
    // Each list holds its setting's values in their order.
    dialog.ComboBox1->setCurrentIndex(static_cast<int>(s.Port));
    dialog.ComboBox2->setCurrentIndex(static_cast<int>(s.BaudRate));
    dialog.ComboBox3->setCurrentIndex(static_cast<int>(s.StopBits));
    dialog.ComboBox4->setCurrentIndex(static_cast<int>(s.DataBits));
    dialog.ComboBox5->setCurrentIndex(static_cast<int>(s.Parity));
}

} // namespace testing_support
