// A window frame of the program's own, where the window system draws none
// (WindowSystem::DrawsFrames): a title bar with the window's title and just the
// buttons its flags ask for (minimise, close; never maximise), which moves
// the window when dragged, and a sizing border around a resizable window
// that is neither maximised nor of a fixed size.
#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace veltris {

class Grip;

// Found among a window's children by its object name, "titleBar".
class TitleBar : public QWidget {
public:
    // The bar's height and the sizing border's thickness.
    static constexpr int kHeight = 26;
    static constexpr int kBorder = 4;

    // Whether `window` needs a frame of its own; if so, makes it frameless
    // (before it is first shown) and gives it a title bar, which the caller
    // leaves room for: `placeContent` is told the frame around the window's
    // content now and each time it changes (the border comes and goes with
    // the maximised state). Null where the window system draws the frame.
    static TitleBar* Give(QWidget* window, std::function<void(const QMargins&)> placeContent);

    // The frame around the window's content now.
    QMargins Frame() const;
    QAbstractButton* MinimiseButton() const { return minimise_; }
    QAbstractButton* CloseButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    TitleBar(QWidget* window, std::function<void(const QMargins&)> placeContent);
    // Whether the window has a sizing border now.
    bool sizable() const;
    void placeFrame();
    // The bar's colours now: the window's active or inactive ones.
    QColor background() const;
    QColor foreground() const;
    friend class BarButton;

    QWidget* window_;
    std::function<void(const QMargins&)> placeContent_;
    QAbstractButton* minimise_ = nullptr;
    QAbstractButton* close_ = nullptr;
    // The sizing border's strips: its sides, and a corner at each end.
    std::vector<Grip*> grips_;
    QMargins placed_{-1, -1, -1, -1};
};

} // namespace veltris
