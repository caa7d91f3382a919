// The weight over time: every reading the scale sent, drawn against time
// with the weighings marked and the tolerance band of their unit, live.
// Of the last minutes (the latest at the right edge, moving on) or of the
// whole session; the wheel zooms the time about the pointer, dragging pans,
// a double click goes back to the live view; Export as PNG.
//
// Drawn by us with QPainter, from ReadingSeries' minimum and maximum per
// pixel column: a frame costs the columns, not the readings.
#pragma once

#include "platform/file_dialog.h"
#include "scale/check_weighing.h"
#include "scale/decimal.h"
#include "scale/reading.h"

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QPainter;
class QPushButton;
class QTimer;

namespace veltris {

class ReadingSeries;
class WeighingList;

// A weighing as the chart marks it.
struct ChartMark {
    int64_t ms;
    double value;
    Verdict check;
};

// Draws the chart of `series` (none: an empty chart) from `fromMs` to
// `toMs` into `area`: the axes and their labels, the band of `limits`
// (none: no band) and the marks. The same for the window and the report.
void PaintWeightChart(QPainter& painter, const QRectF& area, const ReadingSeries* series,
                      const std::vector<ChartMark>& marks, const CheckLimits* limits, const std::string& unit,
                      int64_t fromMs, int64_t toMs);

// The marks of the weighings in `unit`.
template <typename Weighings> std::vector<ChartMark> MarksOf(const Weighings& weighings, const std::string& unit)
{
    std::vector<ChartMark> marks;
    for (const Weighing& w : weighings)
        if (w.reading.unit == unit)
            if (const auto d = Decimal::Parse(w.reading.weight))
                marks.push_back(
                    {std::chrono::duration_cast<std::chrono::milliseconds>(w.time.time_since_epoch()).count(),
                     d->Value(), w.check});
    return marks;
}

class TWeightChart : public QWidget {
public:
    explicit TWeightChart(WeighingList& list, QWidget* parent = nullptr);

    enum class Span { LastMinute, LastFiveMinutes, LastHour, Session };
    void SetSpan(Span span);
    // The readings came (drawn at most every 50 ms).
    void Changed();
    // The chart to a PNG file the user names.
    void ExportClick();
    // The unit drawn: that of the last reading.
    std::string Unit() const;
    // From and to as drawn now.
    void Window(int64_t& fromMs, int64_t& toMs) const;

    QComboBox* SpanBox;
    QPushButton* ExportPng;
    TSaveDialog SaveDialog;

protected:
    void paintEvent(QPaintEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    QRectF plotArea() const;

    WeighingList& list_;
    Span span_ = Span::LastFiveMinutes;
    // Zoomed or panned: the window stays where the user put it.
    bool fixed_ = false;
    int64_t fromMs_ = 0, toMs_ = 0;
    bool dragging_ = false;
    int dragX_ = 0;
    int64_t dragFrom_ = 0, dragTo_ = 0;
    QTimer* repaint_;
};

} // namespace veltris
