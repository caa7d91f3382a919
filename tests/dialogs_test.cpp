// Message boxes as the window manager frames them: wide enough for their
// caption in the title bar, never wider than the screen.
#include "platform/dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

using namespace veltris;

namespace {
// Shows a real box and returns its width as it is on the screen.
int shownWidth(const std::string& caption, const std::string& text)
{
    int width = -1;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            width = box->width();
            box->accept();
        }
    });
    ShowMessage({.text = text, .caption = caption, .icon = MsgIcon::Error});
    return width;
}
} // namespace

TEST(MessageBox, WideEnoughForItsCaptionAndNoWiderThanTheScreen)
{
    const int screen = QGuiApplication::primaryScreen()->availableGeometry().width();
    const int minimum = MessageBoxMinimumWidth(QStringLiteral("Veltris"), screen);
    // The title bar's buttons and the caption in a title font larger than the
    // box's own.
    EXPECT_GT(minimum, QFontMetrics(QApplication::font()).horizontalAdvance(QStringLiteral("Veltris")) + 150);
    for (const char* text : {"OK.", "File not found."})
        EXPECT_GE(shownWidth("Veltris", text), minimum) << text;
    // A long text makes the box wider still, up to what the screen holds.
    EXPECT_LE(shownWidth("Veltris", std::string(3000, 'x')), screen);
    EXPECT_LE(shownWidth(std::string(400, 'V'), "OK."), screen);
    // On a narrow screen the minimum gives way.
    EXPECT_LE(MessageBoxMinimumWidth(QStringLiteral("Veltris"), 200), 160);
}
