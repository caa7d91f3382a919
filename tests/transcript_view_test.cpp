#include "pty_support.h"
#include "test_support.h"
#include "ui/transcript_files.h"
#include "ui/transcript_view.h"

#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <fstream>
#include <random>


#include <gtest/gtest.h>

using namespace veltris;
using namespace testing_support;

namespace {

// The byte-by-byte rule: every byte appended as it is, NUL dropped.
std::string byByteRule(const std::string& start, const std::vector<std::string>& chunks)
{
    std::string text = start;
    for (const auto& c : chunks)
        for (char b : c)
            if (b != '\0')
                text += b;
    return text;
}

class TranscriptViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        memo.resize(400, 300);
        memo.show();
        Pump(20);
    }
    TMemo memo;
};

} // namespace

TEST(TranscriptModel, LinesEndAtCrLfCrAndLf)
{
    TranscriptModel m;
    m.Append("a\r");
    m.Append("\nb\rc\nd");
    m.Append("\r");
    EXPECT_EQ(m.LineCount(), 5u);
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < m.LineCount(); ++i)
        lines.push_back(m.Range(m.LineStart(i), m.LineEnd(i)));
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", ""}));
    EXPECT_EQ(m.Text(), "a\r\nb\rc\nd\r");
    EXPECT_EQ(m.LineOf(3), 1u);
    // Across the chunk boundary.
    TranscriptModel big;
    std::string part(TranscriptModel::kChunkSize - 1, 'x');
    big.Append(part + "\r");
    big.Append("\nend");
    EXPECT_EQ(big.LineCount(), 2u);
    EXPECT_EQ(big.Range(big.LineStart(1), big.LineEnd(1)), "end");
    EXPECT_EQ(big.LineEnd(0), part.size());
    EXPECT_EQ(big.Size(), part.size() + 5);
}

TEST_F(TranscriptViewTest, ReceivedChunksGiveTheByteByByteText)
{
    const std::vector<std::string> chunks = {std::string("12.5\0 kg\r", 9), "\n", std::string("\0\0", 2),
                                             "A\rB\nC\x01\x1a\x7f\x80\xff", "\r\n"};
    memo.SetText("\r\n");
    for (const auto& c : chunks)
        memo.AppendReceived(c);
    EXPECT_EQ(memo.Text(), byByteRule("\r\n", chunks));
    memo.AppendLine("loaded");
    EXPECT_EQ(memo.Text(), byByteRule("\r\n", chunks) + "loaded\r\n");
    memo.Clear();
    EXPECT_EQ(memo.Text(), "");
    EXPECT_EQ(memo.RowCount(), 1u);
}

TEST_F(TranscriptViewTest, LongLinesWrapAtTheViewsWidth)
{
    const int cols = memo.Columns();
    ASSERT_GT(cols, 10);
    std::string line(static_cast<size_t>(cols) * 2 + 3, 'w');
    memo.SetText(line + "\r\nshort\r\n");
    EXPECT_EQ(memo.RowCount(), 5u); // 3 rows, "short", and the empty last line
    EXPECT_EQ(memo.RowText(0).size(), cols);
    EXPECT_EQ(memo.RowText(2), "www");
    EXPECT_EQ(memo.RowText(3), "short");
    EXPECT_EQ(memo.RowText(4), "");
    // Narrower: more rows, the same text.
    memo.resize(250, 300);
    Pump(20);
    EXPECT_GT(memo.RowCount(), 5u);
    EXPECT_EQ(memo.Text(), line + "\r\nshort\r\n");
    memo.SetText(std::string("tab\there\x01", 9));
    EXPECT_EQ(memo.RowText(0), QString("tab     here") + QChar(0x2401)) << "a tab reaches the next multiple of 8 cells";
}

// Bytes with no character of their own (C0 and C1 controls, DEL) are drawn
// as marked cells, each one cell wide like every other byte; printable
// Latin-1 bytes and the tab (a blank) are drawn from the font.
TEST_F(TranscriptViewTest, ControlBytesAreDrawnAsMarkedCells)
{
    for (int c : {0x00, 0x01, 0x0d, 0x1b, 0x1f, 0x7f, 0x80, 0x85, 0x9f})
        EXPECT_TRUE(memo.DrawsAsControlCell(static_cast<unsigned char>(c))) << c;
    for (int c : {0x09, 0x20, 0x41, 0x7e, 0xa0, 0xb0, 0xe9, 0xff})
        EXPECT_FALSE(memo.DrawsAsControlCell(static_cast<unsigned char>(c))) << c;
    // A marked cell has ink where a space has none.
    memo.SetText(std::string("\x1b \x85", 3));
    const QImage shot = memo.viewport()->grab().toImage();
    const int cell = QFontMetrics(memo.font()).horizontalAdvance('0');
    const int rowHeight = QFontMetrics(memo.font()).height();
    auto inkIn = [&](int column) {
        int ink = 0;
        for (int y = 0; y < rowHeight; ++y)
            for (int x = 2 + column * cell; x < 2 + (column + 1) * cell; ++x)
                ink += qGray(shot.pixel(x * shot.width() / memo.viewport()->width(), y)) < 200;
        return ink;
    };
    EXPECT_GT(inkIn(0), 10);
    EXPECT_EQ(inkIn(1), 0);
    EXPECT_GT(inkIn(2), 10);
}

TEST_F(TranscriptViewTest, SelectionAndCopyGiveTheExactText)
{
    memo.SetText("first line\r\nsecond\xb0 line\r\n");
    memo.SelectAll();
    memo.Copy();
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromLatin1("first line\r\nsecond\xb0 line\r\n"));
    memo.Select(6, 18);
    EXPECT_EQ(memo.SelectedText(), "line\r\nsecond");
    // Keyboard: Ctrl+Home, then Shift+End selects the first row.
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(&memo, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(memo.SelectedText(), "first line");
    QTest::keyClick(&memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line");
    QTest::keyClick(&memo, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(memo.SelectedText(), memo.Text());
    // Mouse: press at the start of the second row, drag to its fourth cell.
    memo.Select(0, 0);
    QFontMetrics fm(memo.font());
    const int y = fm.height() + fm.height() / 2;
    QTest::mousePress(memo.viewport(), Qt::LeftButton, {}, QPoint(2, y));
    QMouseEvent move(QEvent::MouseMove, QPointF(2 + 3 * fm.horizontalAdvance('0') + 1, y),
                     memo.viewport()->mapToGlobal(QPointF(0, 0)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(memo.viewport(), &move);
    QTest::mouseRelease(memo.viewport(), Qt::LeftButton, {}, move.position().toPoint());
    EXPECT_EQ(memo.SelectedText(), "sec");
}

TEST_F(TranscriptViewTest, FollowsTheEndUnlessScrolledAway)
{
    for (int i = 0; i < 200; ++i)
        memo.AppendReceived("line " + std::to_string(i) + "\r\n");
    // While lines stream in, the bar catches up a few times a second.
    QScrollBar* bar = memo.verticalScrollBar();
    EXPECT_TRUE(WaitUntil([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 1000))
        << "following the newest text";
    bar->setValue(10);
    memo.AppendReceived("more\r\n");
    Pump(50);
    EXPECT_EQ(bar->value(), 10) << "stays where the user scrolled";
    bar->setValue(bar->maximum());
    memo.AppendReceived("again\r\n");
    Pump(50);
    EXPECT_EQ(bar->value(), bar->maximum());
    memo.setFocus();
    QTest::keyClick(&memo, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(&memo, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
}

TEST_F(TranscriptViewTest, AHugeTranscriptSavesByteForByte)
{
    std::string line = "S +  12.345 kg\r\n";
    std::string chunk;
    for (int i = 0; i < 4096; ++i)
        chunk += line;
    std::string expected;
    for (int i = 0; i < 320; ++i) { // 20 MiB
        memo.AppendReceived(chunk);
        expected += chunk;
    }
    Pump(20);
    TempDir dir;
    SaveTranscript(memo, dir.File("big.txt"));
    EXPECT_TRUE(ReadAll(dir.File("big.txt")) == expected + "\r\n");
    LoadTranscript(memo, dir.File("big.txt"));
    EXPECT_EQ(memo.Size(), expected.size() + 2) << "the empty last line of the file comes back";
    EXPECT_EQ(memo.RowText(memo.RowCount() - 2), "");
}

// Bytes that arrive before the view is first shown or sized (a burst during
// the splash) must not stop it from following the newest text afterwards.
TEST(TranscriptViewFollow, AnEarlyBurstBeforeTheViewHasASize)
{
    for (QSize hiddenSize : {QSize(0, 0), QSize(185, 89)}) {
        QWidget window;
        auto* memo = new TMemo(&window);
        if (!hiddenSize.isEmpty())
            memo->setGeometry(QRect(QPoint(0, 0), hiddenSize));
        memo->SetText("\r\n");
        for (int i = 0; i < 2000; ++i)
            memo->AppendReceived("S +  " + std::to_string(i) + " kg\r\n");
        Pump(30);
        // As the window is first shown, its style and fonts are settled.
        QFont f = memo->font();
        f.setPixelSize(13);
        memo->setFont(f);
        window.resize(700, 500);
        memo->setGeometry(10, 10, 600, 400);
        window.show();
        Pump(30);
        for (int i = 0; i < 5; ++i) {
            memo->AppendReceived("newest " + std::to_string(i) + "\r\n");
            Pump(30);
        }
        QScrollBar* bar = memo->verticalScrollBar();
        EXPECT_TRUE(memo->AtEnd());
        EXPECT_EQ(bar->value(), bar->maximum());
        const uint64_t page = static_cast<uint64_t>(memo->viewport()->height() / QFontMetrics(memo->font()).height());
        EXPECT_GE(memo->FirstVisibleRow() + page, memo->RowCount() - 1)
            << "the newest line is on the screen (hidden size " << hiddenSize.width() << ")";
    }
}

// Whatever the bytes are, the transcript costs at most about two bytes per
// byte kept: floods of line ends (LF, CR, CR LF) as well as ordinary lines.
TEST(TranscriptMemory, BoundedPerByteForAnyContent)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "memory is measured without a sanitizer's own";
#endif
    constexpr size_t kTotal = 64u << 20;
    for (const std::string unit : {"\n", "\r", "\r\n", "S +  12.345 kg\r\n"}) {
        std::string piece;
        while (piece.size() < (64u << 10))
            piece += unit;
        auto* memo = new TMemo;
        memo->resize(600, 400);
        memo->show();
        Pump(10);
        const uint64_t before = ResidentBytes();
        size_t kept = 0;
        while (kept < kTotal) {
            memo->AppendReceived(piece);
            kept += piece.size();
        }
        Pump(30);
        const double perByte = static_cast<double>(ResidentBytes() - before) / static_cast<double>(kept);
        std::printf("memory per byte kept, repeated %s: %.2f\n", testing::PrintToString(unit).c_str(), perByte);
        EXPECT_LE(perByte, 2.0) << "content of repeated " << testing::PrintToString(unit);
        // The view still finds its way: the last rows are there, and reading
        // the lines one by one agrees with the whole text.
        EXPECT_EQ(memo->Size(), kept);
        EXPECT_EQ(memo->Model().LineOf(kept), memo->Model().LineCount() - 1);
        delete memo;
    }
}

// The compact line index gives the same lines as looking at every byte.
TEST(TranscriptModel, LineIndexAgreesWithTheBytes)
{
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        TranscriptModel m;
        std::string text;
        const int pieces = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < pieces; ++i) {
            std::string piece;
            const size_t len = random() % 3000;
            for (size_t j = 0; j < len; ++j) {
                const unsigned r = random() % 10;
                piece += r == 0 ? '\r' : r == 1 ? '\n' : static_cast<char>('a' + r);
            }
            m.Append(piece);
            text += piece;
        }
        // Every line by the rules, from the bytes.
        std::vector<std::pair<uint64_t, uint64_t>> lines;
        uint64_t start = 0;
        for (uint64_t i = 0; i < text.size(); ++i) {
            if (text[i] != '\r' && text[i] != '\n')
                continue;
            uint64_t next = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? i + 2 : i + 1;
            lines.emplace_back(start, i);
            start = next;
            i = next - 1;
        }
        lines.emplace_back(start, text.size());
        ASSERT_EQ(m.LineCount(), lines.size());
        TranscriptModel::LineSpan walk = m.Line(0);
        for (uint64_t k = 0; k < lines.size(); ++k) {
            EXPECT_EQ(m.LineStart(k), lines[k].first) << k;
            EXPECT_EQ(m.LineEnd(k), lines[k].second) << k;
            EXPECT_EQ(walk.start, lines[k].first) << k;
            EXPECT_EQ(walk.end, lines[k].second) << k;
            for (uint64_t o : {lines[k].first, lines[k].second})
                EXPECT_EQ(m.LineOf(o), k) << o;
            if (k + 1 < lines.size())
                walk = m.NextLine(walk);
        }
    }
}
