// The about window: the maker's picture and a Cancel button that hides it.
#pragma once

#include "platform/application.h"

#include <QScrollArea>

class QLabel;
class QPushButton;

namespace veltris {

class TForm3 : public QScrollArea, public HelpHolder {
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    QLabel* Image1;
    QPushButton* Button1;

    // About...: shows the window, brings it to the front and activates it;
    // centred on the screen the first time only.
    void ShowAbout();
    void Button1Click(QObject* Sender);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool shownBefore_ = false;
};

extern TForm3* Form3;

// Outer size of the about window.
constexpr int kAboutWidth = 626;
constexpr int kAboutHeight = 648;

} // namespace veltris
