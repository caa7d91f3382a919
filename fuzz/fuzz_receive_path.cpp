// The receive path into the transcript: arbitrary bytes in arbitrary chunks
// give exactly the byte-by-byte text (NUL dropped), and the view's line index
// agrees with the bytes. Plain inputs go up to 256 KiB; runs (runs.h) reach
// past a megabyte and the transcript's 2 MiB chunk, each run arriving as one
// receive event, so that a CR ends one event and its LF starts the next.
#include "runs.h"
#include "ui/transcript_view.h"

#include <QApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    (void)app;
    static veltris::TMemo* memo = [] {
        auto* m = new veltris::TMemo;
        m->resize(200, 120);
        return m;
    }();

    if (size == 0)
        return 0;
    std::string expected = "\r\n";
    memo->SetText("\r\n");
    auto receive = [&](const std::string& piece) {
        memo->AppendReceived(piece);
        for (size_t at = 0; at < piece.size();) {
            const size_t nul = std::min(piece.find('\0', at), piece.size());
            expected.append(piece, at, nul - at);
            at = nul + 1;
        }
    };
    if (fuzz_input::IsRuns(data, size)) {
        for (const auto& run : fuzz_input::Runs(data, size, 1))
            receive(std::string(run.count, run.value));
    } else {
        // The first byte chooses the chunk size.
        const size_t chunk = 1 + data[0] % 17;
        for (size_t i = 1; i < size; i += chunk)
            receive(std::string(reinterpret_cast<const char*>(data + i), std::min(chunk, size - i)));
    }
    if (memo->Text() != expected)
        std::abort();
    // The lines, walked one after the other, hold no line end and tile the
    // text; a line looked up by its number (the first and last lines and an
    // even sample between, as looking up each costs a page's search) is the
    // one the walk met.
    const auto& model = memo->Model();
    const uint64_t lines = model.LineCount();
    const uint64_t lineStep = std::max<uint64_t>(1, lines / 1024);
    auto line = model.Line(0);
    uint64_t start = 0;
    for (uint64_t n = 0;; ++n) {
        if (line.index != n || line.start != start || line.start > line.end || line.end > model.Size())
            std::abort();
        start = line.next;
        const std::string text = model.Range(line.start, line.end);
        if (std::memchr(text.data(), '\r', text.size()) || std::memchr(text.data(), '\n', text.size()))
            std::abort();
        if (n < 64 || lines - n <= 64 || n % lineStep == 0) {
            const auto looked = model.Line(n);
            if (looked.start != line.start || looked.end != line.end || looked.next != line.next ||
                model.LineStart(n) != line.start || model.LineOf(line.start) != n)
                std::abort();
        }
        if (line.next == veltris::TranscriptModel::kNoLine)
            break;
        if (line.next > model.Size())
            std::abort();
        line = model.NextLine(line);
    }
    if (line.index + 1 != lines)
        std::abort();
    // Every row of a small transcript; of a large one the first and last
    // rows and an even sample between (all of them would cost more than the
    // rest of the input together).
    const uint64_t rows = memo->RowCount();
    const uint64_t step = std::max<uint64_t>(1, rows / 1024);
    for (uint64_t row = 0; row < rows; row += (row < 64 || rows - row <= 64) ? 1 : step)
        if (memo->RowText(row).size() > memo->Columns())
            std::abort();
    return 0;
}
