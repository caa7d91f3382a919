// The about window: the maker's picture and a Cancel button that hides it.
#pragma once

#include "platform/application.h"

#include <QPointer>
#include <QScrollArea>

class QLabel;
class QPushButton;

namespace veltris {

class TForm3 : public THelpForm<QScrollArea> {
public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    QLabel* Image1;
    QPushButton* Button1;

    // About...: shows the window, brings it to the front and activates it;
    // centred on the work area the first time only.
    void ShowAbout();
    void Button1Click(QObject* Sender);

protected:
    void hideEvent(QHideEvent* e) override;

private:
    // The window that had the focus when About... was chosen.
    QPointer<QWidget> returnTo_;
};

extern TForm3* Form3;

} // namespace veltris
