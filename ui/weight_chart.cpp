/*
 * Draws weight against time with QPainter and wraps the drawing in a widget that can be zoomed,
 * dragged and saved as a picture. PaintWeightChart keeps no state: it gets a time window, scales
 * the weight axis to what falls inside it, then paints grid, band, readings and marks in that
 * order, later ones on top. The widget asks its list for the data at every paint. Window decides
 * the stretch of time, either following the latest reading or, once the wheel or a drag has set
 * `fixed_`, staying put until SetSpan clears it.
 */
#include "ui/weight_chart.h"

#include "platform/application.h"
#include "platform/errors.h"
#include "scale/reading_series.h"
#include "scale/weighings.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace veltris {

namespace {

// A step of 1, 2 or 5 times a power of ten that parts `span` into about `parts`.
double niceStep(double span, int parts)
{
    // `span` must be above zero, as its logarithm is taken. For 1.12 in 5 parts, raw is 0.224 and
    // power 0.1; 0.1 falls short of 0.8 * raw = 0.179, so the step is 0.2.
    const double raw = span / std::max(parts, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw * 0.8)
            return m * power;
    return 10 * power;
}

// A step of time (ms) a clock reader likes, about `parts` of them in `span`.
int64_t timeStep(int64_t span, int parts)
{
    static const int64_t steps[] = {100,     200,     500,      1000,     2000,     5000,      10000,    15000,
                                    30000,   60000,   120000,   300000,   600000,   900000,    1800000,  3600000,
                                    7200000, 10800000, 21600000, 43200000, 86400000};
    // The first step not below raw wins, so there are at most about `parts` of them: 300000 ms in
    // 8 parts gives 37500, hence one minute. Spans too long for the table get steps of a day.
    const int64_t raw = span / std::max(parts, 1);
    for (int64_t s : steps)
        if (s >= raw)
            return s;
    return steps[std::size(steps) - 1];
}

QColor checkColour(Verdict c)
{
    switch (c) {
    case Verdict::Under: return QColor(0xd0, 0x8a, 0x00);
    case Verdict::Ok: return QColor(0x1f, 0x9d, 0x4c);
    case Verdict::Over: return QColor(0xd0, 0x2b, 0x2b);
    case Verdict::None: break;
    }
    // Unchecked weighings take the same blue as the line of readings.
    return QColor(0x20, 0x50, 0xa0);
}

} // namespace

void PaintWeightChart(QPainter& p, const QRectF& area, const ReadingSeries* series,
                      const std::vector<ChartMark>& marks, const CheckLimits* limits, const std::string& unit,
                      int64_t fromMs, int64_t toMs)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);
    const QFontMetricsF fm(p.font());
    const double labelW = fm.horizontalAdvance(QStringLiteral("-0000.000")) + 8;
    const QRectF plot = area.adjusted(labelW, fm.height() * 1.5, -10, -fm.height() * 1.6);
    // Too small a plot or an empty window leaves the area just white. The test also keeps xOf from
    // dividing by zero.
    if (plot.width() < 20 || plot.height() < 20 || toMs <= fromMs) {
        p.restore();
        return;
    }
    // One column per unit of plot width. The drawing loop below indexes `cols` up to this count,
    // so both branches must supply that many.
    const int columns = std::max(1, static_cast<int>(plot.width()));
    const std::vector<ReadingSeries::Column> cols =
        series ? series->Decimate(fromMs, toMs, columns) : std::vector<ReadingSeries::Column>(columns);

    // The weight axis: the readings shown, the marks and the band.
    double lo = 0, hi = 0;
    bool any = false;
    // The first value sets both ends, so the initial zeros never stretch the axis.
    auto take = [&](double v) {
        lo = any ? std::min(lo, v) : v;
        hi = any ? std::max(hi, v) : v;
        any = true;
    };
    for (const auto& c : cols)
        if (c.any)
            take(c.min), take(c.max);
    for (const ChartMark& m : marks)
        if (m.ms >= fromMs && m.ms < toMs)
            take(m.value);
    if (limits && any)
        take(limits->Lower()), take(limits->Upper());
    if (!any)
        lo = 0, hi = 1;
    // Equal readings would make yOf divide by zero and niceStep take the logarithm of zero. A flat
    // 50 gets a pad of 0.5 and runs from 49.5 to 50.5; the margin then makes it 49.44 to 50.56.
    if (hi - lo < 1e-9) {
        const double pad = std::max(std::fabs(hi) * 0.01, 0.001);
        lo -= pad, hi += pad;
    }
    const double margin = (hi - lo) * 0.06;
    lo -= margin, hi += margin;
    // Painter y grows downwards, so weights are measured up from the bottom edge. It captures `lo`
    // and `hi` by reference and is called only once they are final.
    auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };
    auto xOf = [&](int64_t ms) {
        return plot.left() + static_cast<double>(ms - fromMs) / static_cast<double>(toMs - fromMs) * plot.width();
    };

    // The grid and its labels.
    const QColor grid(0xe4, 0xe8, 0xec), text(0x40, 0x48, 0x50);
    p.setPen(QPen(grid, 0));
    const double step = niceStep(hi - lo, std::clamp(static_cast<int>(plot.height() / (fm.height() * 1.3)), 2, 6));
    // Just enough decimals to tell neighbouring labels apart: a step of 0.2 gives one, a step of 5
    // none.
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step))));
    // Starts at the first multiple of the step inside the axis: from 49.44 with step 0.2 that is
    // 49.6.
    for (double v = std::ceil(lo / step) * step; v <= hi; v += step) {
        const double y = yOf(v);
        // Set anew each time round because the label changes the pen. Width 0 is a cosmetic pen,
        // one device pixel wide at any scale.
        p.setPen(QPen(grid, 0));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(text);
        // Repeated adding can leave a tiny remainder where zero is meant, which could print as
        // "-0.0"; anything under half a step becomes a plain 0.
        p.drawText(QRectF(area.left(), y - fm.height() / 2, labelW - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(std::fabs(v) < step / 2 ? 0.0 : v, 'f', decimals));
    }
    const int64_t tStep = timeStep(toMs - fromMs, std::max(2, static_cast<int>(plot.width() / (fm.height() * 6))));
    const bool withSeconds = tStep < 60000;
    const int64_t offset = QDateTime::fromMSecsSinceEpoch(fromMs).offsetFromUtc() * int64_t{1000};
    // Rounds up to a multiple of the step in local time, then goes back to UTC. Without the
    // offset, three-hour lines at UTC+1 would stand at 01:00 and 04:00 instead of 00:00 and 03:00.
    for (int64_t t = (fromMs + offset + tStep - 1) / tStep * tStep - offset; t < toMs; t += tStep) {
        const double x = xOf(t);
        p.setPen(QPen(grid, 0));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        p.setPen(text);
        const QString label = QDateTime::fromMSecsSinceEpoch(t).toString(withSeconds ? QStringLiteral("HH:mm:ss")
                                                                                      : QStringLiteral("HH:mm"));
        p.drawText(QRectF(x - 50, plot.bottom() + 2, 100, fm.height()), Qt::AlignHCenter | Qt::AlignTop, label);
    }
    p.setPen(text);
    p.drawText(QRectF(area.left(), area.top(), labelW - 6, fm.height()), Qt::AlignRight | Qt::AlignTop,
               QString::fromStdString(unit));

    // The tolerance band, and the target in it.
    if (limits) {
        // The upper limit has the smaller y, so the rectangle starts there and its height comes
        // out positive.
        const double yHi = yOf(limits->Upper()), yLo = yOf(limits->Lower());
        p.fillRect(QRectF(plot.left(), yHi, plot.width(), yLo - yHi), QColor(0x1f, 0x9d, 0x4c, 36));
        p.setPen(QPen(QColor(0x1f, 0x9d, 0x4c, 160), 0, Qt::DashLine));
        p.drawLine(QPointF(plot.left(), yHi), QPointF(plot.right(), yHi));
        p.drawLine(QPointF(plot.left(), yLo), QPointF(plot.right(), yLo));
        const double yT = yOf(limits->target.Value());
        p.setPen(QPen(QColor(0x1f, 0x9d, 0x4c), 0, Qt::DotLine));
        p.drawLine(QPointF(plot.left(), yT), QPointF(plot.right(), yT));
    }

    // The readings: each column from its least to its greatest, joined
    // through each column's latest. Lines of a pixel, not smoothed: a busy
    // day's columns are tall, and smoothing them would cost the frame
    // their area.
    p.save();
    // Holds lines and marks inside the plot; the restore after the marks lifts it again, before
    // the frame is drawn.
    p.setClipRect(plot.adjusted(-1, -1, 1, 1));
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink(0x20, 0x50, 0xa0);
    p.setPen(QPen(ink, 0));
    std::vector<QLineF> spans;
    QPolygonF line;
    spans.reserve(cols.size());
    line.reserve(static_cast<qsizetype>(cols.size()));
    for (int c = 0; c < columns; ++c) {
        const auto& col = cols[static_cast<size_t>(c)];
        // Columns without a reading add no point, so the line runs straight across the gap.
        if (!col.any)
            continue;
        const double x = plot.left() + c + 0.5;
        // A column with a single value needs no upright stroke; its point in the polyline stands
        // for it.
        if (col.max > col.min)
            spans.emplace_back(QPointF(x, yOf(col.min)), QPointF(x, yOf(col.max)));
        line << QPointF(x, yOf(col.last));
    }
    p.drawLines(spans.data(), static_cast<int>(spans.size()));
    p.drawPolyline(line);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The weighings.
    const double r = std::max(3.0, fm.height() * 0.28);
    for (const ChartMark& m : marks) {
        // The same half-open range as for the axis, so each mark drawn has also been counted in
        // the scale.
        if (m.ms < fromMs || m.ms >= toMs)
            continue;
        p.setPen(QPen(Qt::white, 1));
        p.setBrush(checkColour(m.check));
        p.drawEllipse(QPointF(xOf(m.ms), yOf(m.value)), r, r);
    }
    p.restore();
    p.setPen(QPen(QColor(0xa0, 0xa8, 0xb0), 0));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    p.restore();
}

// ------------------------------------------------------------ the widget

TWeightChart::TWeightChart(WeighingList& list, QWidget* parent) : QWidget(parent), list_(list)
{
    setObjectName(QStringLiteral("WeightChart"));
    setMinimumHeight(170);
    // Move events then come only while a button is held, which is all that dragging needs.
    setMouseTracking(false);
    SpanBox = new QComboBox(this);
    // The order must match the Span enum, as the index is cast to it and back.
    SpanBox->addItems({QStringLiteral("Last minute"), QStringLiteral("Last 5 minutes"), QStringLiteral("Last hour"),
                       QStringLiteral("Whole session")});
    SpanBox->setCurrentIndex(static_cast<int>(span_));
    SpanBox->setToolTip(QStringLiteral("How much of the time the chart shows; the wheel zooms, dragging pans, "
                                       "a double click goes back"));
    ExportPng = new QPushButton(QStringLiteral("&Save as PNG..."), this);
    ExportPng->setAutoDefault(false);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(SpanBox);
    bar->addStretch();
    bar->addWidget(ExportPng);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    // Keeps the bar at the top; plotArea takes the room below it.
    layout->addStretch();
    // `activated` comes only from the user, so setCurrentIndex in SetSpan does not call back here.
    // It also comes when the current entry is picked again, which ends a zoom.
    connect(SpanBox, &QComboBox::activated, this, [this](int i) { SetSpan(static_cast<Span>(i)); });
    connect(ExportPng, &QPushButton::clicked, this, Guarded([this](bool) { ExportClick(); }));
    SaveDialog.Filter = "PNG pictures|*.png|All files|*.*";
    repaint_ = new QTimer(this);
    repaint_->setSingleShot(true);
    repaint_->setInterval(50);
    connect(repaint_, &QTimer::timeout, this, [this] { update(); });
}

void TWeightChart::SetSpan(Span span)
{
    span_ = span;
    fixed_ = false;
    SpanBox->setCurrentIndex(static_cast<int>(span));
    update();
}

void TWeightChart::Changed()
{
    // A running timer is left alone, not restarted, so a steady stream of readings cannot put off
    // the repaint: calls at 0, 20 and 40 ms give one at about 50. A hidden chart needs none, since
    // it reads the list when next painted.
    if (!repaint_->isActive() && isVisible())
        repaint_->start();
}

// Falls back to the first series there is when the last reading has none, and to "" when there are
// no series.
std::string TWeightChart::Unit() const
{
    const auto& last = list_.LastReading();
    if (last && list_.Series(last->unit))
        return last->unit;
    const auto& all = list_.AllSeries();
    return all.empty() ? std::string() : all.begin()->first;
}

void TWeightChart::Window(int64_t& fromMs, int64_t& toMs) const
{
    if (fixed_) {
        fromMs = fromMs_, toMs = toMs_;
        return;
    }
    const ReadingSeries* s = list_.Series(Unit());
    // Time follows the latest reading, not the clock, so the chart stands still while the scale is
    // silent. The clock serves only when there are no readings.
    const int64_t now = s && !s->Empty() ? s->LastMs()
                                         : QDateTime::currentMSecsSinceEpoch();
    if (span_ == Span::Session) {
        fromMs = s && !s->Empty() ? s->FirstMs() : now - 60000;
        // The end is exclusive, so 1 ms is added to keep the latest reading in. A session of one
        // reading still gets 10000 ms, and 200 more as room.
        toMs = std::max(now + 1, fromMs + 10000);
        toMs += (toMs - fromMs) / 50; // a little room after the latest
        return;
    }
    const int64_t span = span_ == Span::LastMinute ? 60000 : span_ == Span::LastFiveMinutes ? 300000 : 3600000;
    // The room on the right is part of the span: the last minute runs from now - 58800 to now +
    // 1200.
    toMs = now + span / 50;
    fromMs = toMs - span;
}

QRectF TWeightChart::plotArea() const
{
    const int top = SpanBox->geometry().bottom() + 4;
    return QRectF(0, top, width(), height() - top);
}

void TWeightChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    int64_t from = 0, to = 0;
    Window(from, to);
    const std::string unit = Unit();
    PaintWeightChart(p, plotArea(), list_.Series(unit), MarksOf(list_.Items(), unit), list_.Checks.For(unit), unit,
                     from, to);
}

void TWeightChart::wheelEvent(QWheelEvent* e)
{
    int64_t from = 0, to = 0;
    Window(from, to);
    const QRectF area = plotArea();
    const double at = std::clamp((e->position().x() - area.left()) / std::max(1.0, area.width()), 0.0, 1.0);
    // A wheel notch is 120 units, so one notch forward shows four fifths of the time.
    const double factor = std::pow(0.8, e->angleDelta().y() / 120.0);
    const double span = std::max(1000.0, static_cast<double>(to - from) * factor);
    // The time at fraction `at` keeps its place. With 0 to 60000, `at` 0.25 and one notch forward,
    // span is 48000 and pivot 15000, giving 3000 to 51000. The span never drops below a second.
    const double pivot = static_cast<double>(from) + at * static_cast<double>(to - from);
    fromMs_ = static_cast<int64_t>(pivot - at * span);
    toMs_ = static_cast<int64_t>(pivot + (1 - at) * span);
    fixed_ = true;
    update();
    e->accept();
}

void TWeightChart::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // Remembers the window as it was at the press; every move is reckoned from it, so rounding
    // does not add up and new readings do not shift the chart under the pointer.
    Window(dragFrom_, dragTo_);
    dragging_ = true;
    dragX_ = static_cast<int>(e->position().x());
}

void TWeightChart::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_)
        return;
    const double perPixel = static_cast<double>(dragTo_ - dragFrom_) / std::max(1.0, plotArea().width());
    // Dragging right goes back in time: with 60000 ms over 600 pixels, 30 pixels to the right
    // shift the window by -3000 ms.
    const auto shift = static_cast<int64_t>((dragX_ - e->position().x()) * perPixel);
    fromMs_ = dragFrom_ + shift;
    toMs_ = dragTo_ + shift;
    fixed_ = true;
    update();
}

void TWeightChart::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// Keeps the chosen span and only drops the zoom or pan.
void TWeightChart::mouseDoubleClickEvent(QMouseEvent*) { SetSpan(span_); }

void TWeightChart::ExportClick()
{
    if (!SaveDialog.Execute(this))
        return;
    // Twice the pixels with a ratio of 2: the painter still works in widget coordinates, and the
    // picture comes out finer.
    QImage image(size() * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished with the image before it is
        // saved.
        QPainter p(&image);
        int64_t from = 0, to = 0;
        Window(from, to);
        const std::string unit = Unit();
        // Uses the full widget size, not plotArea, as the picture has no buttons to leave room
        // for.
        PaintWeightChart(p, QRectF(0, 0, width(), height()), list_.Series(unit), MarksOf(list_.Items(), unit),
                         list_.Checks.For(unit), unit, from, to);
    }
    if (!image.save(QString::fromStdString(SaveDialog.FileName), "PNG"))
        throw Exception("The picture " + SaveDialog.FileName + " cannot be written.");
}

} // namespace veltris
