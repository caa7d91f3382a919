// The splash window: the maker's picture for the first seconds, then the main
// window takes over.
#pragma once

#include "platform/application.h"
#include "platform/timer.h"

#include <QWidget>

class QLabel;

namespace veltris {

class TForm1 : public THelpForm<QWidget> {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Image1;
    TTimer Timer1;

    // The handover: hide the splash, show the main window.
    void Timer1Timer(QObject* Sender);
    bool HandedOver() const { return handedOver_; }

private:
    bool handedOver_ = false;
};

extern TForm1* Form1;

} // namespace veltris
