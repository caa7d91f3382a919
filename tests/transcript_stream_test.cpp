// What the transcript view shows after bytes have streamed in must be what a
// fresh view of the same text draws, however the bytes were cut into receive
// events. The view draws only the rows that change and scrolls by moving the
// pixels already on the screen, so the screen (the window's backing store) is
// read back and held against a new view that draws the whole text at once.
#include "pty_support.h"
#include "test_support.h"
#include "ui/transcript_view.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace veltris;
using namespace testing_support;

namespace {

constexpr QSize kViewSize(420, 260);

// One receive event: its bytes, and whether a frame goes by after it (bytes
// that come in a burst are appended before the view gets to draw).
struct Cut {
    std::string bytes;
    bool frame = true;
};

// The rows of `text` at `columns` cells, by the line rules (CR LF, CR, LF
// each end a line), each as the view reads its bytes: a tab reaches the next
// multiple of 8 cells within its row (in lines of up to 4 KiB).
std::vector<QString> RowsOf(const std::string& text, int columns)
{
    std::vector<QString> rows;
    auto addLine = [&](size_t from, size_t to) {
        const bool tabs = to - from <= 4096;
        QString row;
        for (size_t i = from; i < to; ++i) {
            if (text[i] == '\t' && tabs)
                row += QString(std::min<qsizetype>(8 - row.size() % 8, columns - row.size()), QChar(' '));
            else
                row += TMemo::Glyph(static_cast<unsigned char>(text[i]));
            if (row.size() == columns) {
                rows.push_back(row);
                row.clear();
            }
        }
        if (!row.isEmpty() || from == to)
            rows.push_back(row);
    };
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        addLine(start, i);
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    addLine(start, text.size());
    return rows;
}

// What the screen holds of the view: its pixels in the window's backing
// store, as the last frames left them.
QImage OnScreen(TMemo& memo)
{
    QWidget* vp = memo.viewport();
    const QPoint at = vp->mapTo(memo.window(), QPoint(0, 0));
    QScreen* screen = memo.window()->windowHandle()->screen();
    return screen->grabWindow(memo.window()->winId(), at.x(), at.y(), vp->width(), vp->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// A fresh view of `text`, drawn whole, showing the same rows from the top.
QImage Fresh(const TMemo& shown, const std::string& text)
{
    TMemo fresh;
    fresh.setFont(shown.font());
    fresh.resize(shown.size());
    fresh.SetText(text);
    // Laid out as shown, but never on the screen, where it could cover the
    // view it is held against.
    fresh.setAttribute(Qt::WA_DontShowOnScreen);
    fresh.setFocusPolicy(Qt::NoFocus);
    fresh.show();
    Pump(1);
    fresh.verticalScrollBar()->setValue(static_cast<int>(shown.FirstVisibleRow()));
    EXPECT_EQ(fresh.FirstVisibleRow(), shown.FirstVisibleRow());
    return fresh.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixel rows of the two pictures that differ.
int DifferingRows(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return std::max(a.height(), b.height());
    int rows = 0;
    for (int y = 0; y < a.height(); ++y)
        rows += std::memcmp(a.constScanLine(y), b.constScanLine(y), static_cast<size_t>(a.bytesPerLine())) != 0;
    return rows;
}

class StreamedView : public ::testing::Test {
protected:
    void SetUp() override
    {
        memo.resize(kViewSize);
        // Not focused by the window's activation: the fresh view it is held
        // against draws no caret either.
        memo.setFocusPolicy(Qt::NoFocus);
        memo.show();
        // A window manager that has only just started may let the first map
        // go by; once more, then it must be there.
        if (!QTest::qWaitForWindowExposed(&memo)) {
            memo.hide();
            memo.show();
        }
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo, 10000));
        Pump(20);
    }

    void Feed(const std::vector<Cut>& cuts)
    {
        for (const Cut& cut : cuts) {
            memo.AppendReceived(cut.bytes);
            sent += cut.bytes;
            if (cut.frame)
                Pump(17);
        }
        Pump(60);
    }

    // The rows on the screen are the rows of the text; the pixels are those
    // of a fresh view; and a full repaint changes nothing.
    void ExpectScreenIsTheText(const std::string& what)
    {
        SCOPED_TRACE(what);
        ASSERT_EQ(memo.Text(), sent);
        const std::vector<QString> rows = RowsOf(sent, memo.Columns());
        ASSERT_EQ(memo.RowCount(), rows.size());
        const uint64_t page = static_cast<uint64_t>(memo.viewport()->height() / QFontMetrics(memo.font()).height());
        for (uint64_t r = memo.FirstVisibleRow(); r < std::min<uint64_t>(rows.size(), memo.FirstVisibleRow() + page); ++r)
            EXPECT_EQ(memo.RowText(r), rows[r]) << "row " << r;
        const QImage streamed = OnScreen(memo);
        // Pictures that differ are left in the current folder to look at.
        const QImage fresh = Fresh(memo, sent);
        if (DifferingRows(streamed, fresh) != 0)
            fresh.save(QString::fromStdString("fresh-" + what + ".png"));
        EXPECT_EQ(DifferingRows(streamed, fresh), 0) << "pixel rows unlike a fresh view";
        memo.viewport()->repaint();
        Pump(30);
        const QImage repainted = OnScreen(memo);
        if (DifferingRows(streamed, repainted) != 0) {
            streamed.save(QString::fromStdString("streamed-" + what + ".png"));
            repainted.save(QString::fromStdString("repainted-" + what + ".png"));
        }
        EXPECT_EQ(DifferingRows(streamed, repainted), 0) << "pixel rows changed by a full repaint";
    }

    TMemo memo;
    std::string sent;
};

std::string Weighing(int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "S+ %04d.%d kg", i / 10 % 10000, i % 10);
    return text;
}

// `lines` weighings, each ended by `end`, cut wherever `cutAfter` says.
std::vector<Cut> Stream(int lines, const std::string& end, const std::function<std::vector<size_t>(const std::string&)>& cutsOf)
{
    std::vector<Cut> cuts;
    for (int i = 0; i < lines; ++i) {
        const std::string line = Weighing(i) + end;
        size_t from = 0;
        for (size_t at : cutsOf(line)) {
            cuts.push_back({line.substr(from, at - from)});
            from = at;
        }
        cuts.push_back({line.substr(from)});
    }
    return cuts;
}

std::vector<size_t> Whole(const std::string&) { return {}; }
std::vector<size_t> BeforeLastByte(const std::string& l) { return {l.size() - 1}; }
std::vector<size_t> EveryByte(const std::string& l)
{
    std::vector<size_t> at;
    for (size_t i = 1; i < l.size(); ++i)
        at.push_back(i);
    return at;
}

} // namespace

TEST_F(StreamedView, EveryCutOfTheBytesShowsTheText)
{
    const std::string longLine(static_cast<size_t>(memo.Columns()) * 2 + 5, 'w');
    const std::string exact(static_cast<size_t>(memo.Columns()), 'x');
    struct Case {
        const char* name;
        std::vector<Cut> cuts;
    };
    std::vector<Case> cases = {
        {"whole lines", Stream(40, "\r\n", Whole)},
        {"CR | LF", Stream(40, "\r\n", BeforeLastByte)},
        {"LF-only lines", Stream(40, "\n", Whole)},
        {"CR-only lines", Stream(40, "\r", BeforeLastByte)},
        {"one byte at a time", Stream(25, "\r\n", EveryByte)},
        {"CR | LF in a burst", [] {
             auto c = Stream(40, "\r\n", BeforeLastByte);
             for (size_t i = 0; i < c.size(); i += 3)
                 c[i].frame = false;
             return c;
         }()},
        {"lines that wrap, CR | LF", [&] {
             std::vector<Cut> c;
             for (int i = 0; i < 15; ++i) {
                 c.push_back({(i % 2 ? longLine : exact) + "\r"});
                 c.push_back({"\n" + Weighing(i) + "\r"});
                 c.push_back({"\n"});
             }
             return c;
         }()},
        {"fields separated by tabs, lines that wrap", [&] {
             std::vector<Cut> c;
             for (int i = 0; i < 20; ++i) {
                 c.push_back({"N\t" + std::to_string(i) + "\t" + Weighing(i) + "\t"});
                 c.push_back({(i % 4 ? std::string("S\t") : longLine + "\t\tx") + "\r"});
                 c.push_back({"\n"});
             }
             return c;
         }()},
        {"control bytes, CR alone then LF", [] {
             std::vector<Cut> c;
             for (int i = 0; i < 30; ++i) {
                 c.push_back({std::string("\x02", 1) + Weighing(i) + std::string("\x03\x7f\x85\t", 4) + "\r"});
                 c.push_back({i % 3 ? "\n" : "\r\n"});
             }
             return c;
         }()},
    };
    for (Case& c : cases) {
        memo.Clear();
        sent.clear();
        Pump(20);
        Feed(c.cuts);
        ExpectScreenIsTheText(c.name);
    }
}

// The line ends fall on the transcript's chunk and page boundaries: a CR as
// the last byte of a 2 MiB chunk and its LF as the first of the next, and
// the same at the 1 KiB pages of the line index.
TEST_F(StreamedView, LineEndsAcrossChunkAndPageBoundaries)
{
    for (uint64_t boundary : {uint64_t{TranscriptModel::kPageSize}, uint64_t{TranscriptModel::kChunkSize}}) {
        memo.Clear();
        sent.clear();
        // Lines of 20 bytes after the fill: the second one's CR is the last
        // byte before the boundary, its LF the first after it.
        std::string fill;
        while (fill.size() + 40 < boundary - 39)
            fill += Weighing(static_cast<int>(fill.size())) + "\r\n";
        fill += std::string(boundary - 39 - fill.size() - 2, 'f') + "\r\n";
        memo.AppendReceived(fill);
        sent = fill;
        Pump(20);
        std::vector<Cut> cuts;
        for (int i = 0; i < 6; ++i) {
            cuts.push_back({std::string(18, static_cast<char>('a' + i)) + "\r"});
            cuts.push_back({"\n"});
        }
        ASSERT_EQ(fill.size() + 20 + 18, boundary - 1);
        Feed(cuts);
        ExpectScreenIsTheText(boundary == TranscriptModel::kPageSize ? "page boundary" : "chunk boundary");
    }
}

// While the user has scrolled away, or the view is hidden, bytes go on
// arriving; when the user comes back to the end the screen shows the text.
TEST_F(StreamedView, BytesWhileScrolledAwayOrHidden)
{
    Feed(Stream(60, "\r\n", BeforeLastByte));
    memo.verticalScrollBar()->setValue(3);
    Feed(Stream(20, "\r\n", BeforeLastByte));
    ExpectScreenIsTheText("scrolled away");
    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
    Pump(20);
    Feed(Stream(10, "\r\n", BeforeLastByte));
    ExpectScreenIsTheText("back at the end");
    memo.showMinimized();
    Pump(30);
    Feed(Stream(10, "\r\n", BeforeLastByte));
    memo.showNormal();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    Pump(30);
    Feed(Stream(5, "\r\n", BeforeLastByte));
    ExpectScreenIsTheText("minimised, restored");
    memo.hide();
    Feed(Stream(10, "\r\n", BeforeLastByte));
    memo.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&memo));
    Pump(30);
    Feed(Stream(5, "\r\n", BeforeLastByte));
    ExpectScreenIsTheText("hidden, shown again");
}

// Random scale output cut at random places, some cuts in bursts.
TEST_F(StreamedView, RandomCutsOfRandomScaleOutput)
{
    std::mt19937 random(20261217);
    const char* ends[] = {"\r\n", "\r", "\n", "\r\r\n"};
    for (int round = 0; round < 6; ++round) {
        memo.Clear();
        sent.clear();
        std::string text;
        for (int i = 0; i < 50; ++i) {
            const unsigned r = random() % 10;
            text += r == 0 ? std::string(random() % 150, 'W') : Weighing(static_cast<int>(random() % 100000));
            if (r == 1)
                text += std::string("\x02\x1b", 2);
            if (r == 2)
                text = text + "\t" + std::to_string(random() % 1000) + "\tpcs\t";
            text += ends[random() % 4];
        }
        std::vector<Cut> cuts;
        for (size_t at = 0; at < text.size();) {
            const size_t n = 1 + random() % 24;
            cuts.push_back({text.substr(at, n), random() % 4 != 0});
            at += n;
        }
        Feed(cuts);
        ExpectScreenIsTheText("round " + std::to_string(round));
        if (HasFailure())
            break;
    }
}

// Selecting and double-clicking act on the bytes the row shows.
TEST_F(StreamedView, DoubleClickSelectsTheLineTheRowShows)
{
    Feed(Stream(40, "\r\n", BeforeLastByte));
    const int rowHeight = QFontMetrics(memo.font()).height();
    const uint64_t top = memo.FirstVisibleRow();
    for (int onScreen : {0, 3, 7}) {
        const QPoint at(10, onScreen * rowHeight + rowHeight / 2);
        QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, at);
        EXPECT_EQ(QString::fromLatin1(memo.SelectedText().c_str()), memo.RowText(top + static_cast<uint64_t>(onScreen)))
            << "row " << onScreen;
    }
    // The empty row after the last line end selects nothing of the line above.
    const uint64_t last = memo.RowCount() - 1;
    const QPoint below(10, static_cast<int>(last - top) * rowHeight + rowHeight / 2);
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, below);
    EXPECT_EQ(memo.SelectedText(), "");
}


// A tab reaches the next tab stop; clicking and selecting across it act on
// the bytes drawn there, and the copy is the transcript's bytes.
TEST_F(StreamedView, TabsAlignFieldsAndSelectAsDrawn)
{
    Feed({{"N\t12\tS+ 0021.5 kg\r\nNo\t7\tS+ 0012.5 kg\r\n"}});
    const uint64_t top = memo.FirstVisibleRow();
    ASSERT_EQ(memo.RowText(top), "N       12      S+ 0021.5 kg");
    ASSERT_EQ(memo.RowText(top + 1), "No      7       S+ 0012.5 kg");
    ExpectScreenIsTheText("tabs");
    const QFontMetrics fm(memo.font());
    const int cell = fm.horizontalAdvance('0');
    auto at = [&](int row, int cellX) { return QPoint(2 + cellX * cell, row * fm.height() + fm.height() / 2); };
    // From the start of "12" (cell 8) to the start of the weight (cell 16).
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, at(0, 8));
    QMouseEvent move(QEvent::MouseMove, QPointF(at(0, 16)), memo.viewport()->mapToGlobal(QPointF(at(0, 16))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &move);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, at(0, 16));
    EXPECT_EQ(memo.SelectedText(), "12\t");
    // A click in the first half of a tab's cells lands before it, in the
    // second half after it.
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(1, 3));
    EXPECT_EQ(memo.SelectionStart(), sent.find("No\t") + 2);
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(1, 6));
    EXPECT_EQ(memo.SelectionStart(), sent.find("No\t") + 3);
    // Down from the weight's first cell keeps the cell column.
    memo.setFocusPolicy(Qt::StrongFocus);
    memo.setFocus();
    QTest::mouseClick(memo.viewport(), Qt::LeftButton, {}, at(0, 16));
    QTest::keyClick(&memo, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(memo.SelectedText(), "S+ 0021.5 kg\r\nNo\t7\t");
    memo.Copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "S+ 0021.5 kg\r\nNo\t7\t");
}

// A selection made with the mouse or the keyboard becomes the primary
// selection (what a middle click pastes elsewhere): the same bytes as a copy.
TEST_F(StreamedView, SelectionBecomesThePrimarySelection)
{
    if (!QApplication::clipboard()->supportsSelection())
        GTEST_SKIP() << "this platform has no primary selection (the run under X has)";
    Feed({{"first\tline\r\nS+ 0021.5 kg\r\n"}});
    const QFontMetrics fm(memo.font());
    const uint64_t top = memo.FirstVisibleRow();
    ASSERT_EQ(memo.RowText(top), "first   line");
    QTest::mouseDClick(memo.viewport(), Qt::LeftButton, {}, QPoint(10, fm.height() + fm.height() / 2));
    EXPECT_TRUE(WaitUntil([] { return QApplication::clipboard()->text(QClipboard::Selection) == "S+ 0021.5 kg"; }, 2000))
        << QApplication::clipboard()->text(QClipboard::Selection).toStdString();
    memo.setFocusPolicy(Qt::StrongFocus);
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_TRUE(WaitUntil([] { return QApplication::clipboard()->text(QClipboard::Selection) == "first\tline"; }, 2000));
    EXPECT_EQ(memo.Text(), sent) << "the transcript is untouched";
}

// Select all and copy on a large transcript: the copy holds the bytes once,
// and the primary selection holds none (its text is made when a program asks
// for it); a paste still gives every byte, and after Clear the copy alone.
TEST_F(StreamedView, SelectAllAndCopyOfALargeTranscriptHoldTheBytesOnce)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "memory is measured without a sanitizer's own";
#endif
    std::string piece;
    while (piece.size() < (1u << 20))
        piece += "ST,GS,+  0012.34 kg\r\n";
    constexpr int kPieces = 100;
    for (int i = 0; i < kPieces; ++i)
        memo.AppendReceived(piece);
    Pump(50);
    const uint64_t before = ResidentBytes();
    memo.setFocusPolicy(Qt::StrongFocus);
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    Pump(50);
    const double perByte =
        static_cast<double>(ResidentBytes() - before) / static_cast<double>(piece.size() * kPieces);
    std::printf("memory per byte after select all and copy: %.2f\n", perByte);
    EXPECT_LE(perByte, 1.25);
    QClipboard* clipboard = QApplication::clipboard();
    const QString whole = clipboard->text();
    EXPECT_EQ(static_cast<size_t>(whole.size()), piece.size() * kPieces);
    EXPECT_EQ(whole.right(21).toStdString(), "ST,GS,+  0012.34 kg\r\n");
    if (clipboard->supportsSelection()) {
        EXPECT_EQ(clipboard->text(QClipboard::Selection).size(), whole.size());
    }
    memo.Clear();
    EXPECT_EQ(clipboard->text().size(), whole.size()) << "a copy outlives the transcript";
    if (clipboard->supportsSelection()) {
        EXPECT_TRUE(clipboard->text(QClipboard::Selection).isEmpty()) << "the selection went with it";
    }
}

#ifdef VELTRIS_UNDER_X
// The same cases on a real X server under a window manager: there the screen
// is the server's, read back from it, and minimising really unmaps the window.
#include "x_session.h"
#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    IsolateFromThisMachine();
    XSession session;
    const std::string why = session.Start("1024x768x24");
    if (!why.empty()) {
        // Without a server the offscreen cases above already ran; say so
        // rather than pass in silence.
        std::fprintf(stderr, "transcript view under X skipped: %s\n", why.c_str());
        ::testing::GTEST_FLAG(filter) = "-*";
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (why.empty() && !WaitUntil([] { return XSession::WindowManagerRunning(); }, 10000)) {
        std::fprintf(stderr, "transcript view under X: the window manager did not start\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
#endif
