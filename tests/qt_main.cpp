// Test entry for tests that need the event loop: a QApplication on the
// offscreen platform unless another is asked for.
#include "test_support.h"
#include "platform/timer.h"

#include <QApplication>

#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        testing_support::SetEnv("QT_QPA_PLATFORM", "offscreen");
    testing_support::IsolateFromThisMachine();
    // The splash's 4 s and the watchdog's 3 s keep their order and ratios
    // but take a quarter of the time.
    veltris::TTimer::SetTimeScale(0.25);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
