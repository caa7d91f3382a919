// The receive path into the transcript: arbitrary bytes in arbitrary chunks
// give exactly the byte-by-byte text (NUL dropped), and the view's line index
// agrees with the bytes.
#include "ui/transcript_view.h"

#include <QApplication>

#include <cstdint>
#include <cstdlib>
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

    // The first byte chooses the chunk size.
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 17;
    std::string expected = "\r\n";
    memo->SetText("\r\n");
    for (size_t i = 1; i < size; i += chunk) {
        std::string piece(reinterpret_cast<const char*>(data + i), std::min(chunk, size - i));
        memo->AppendReceived(piece);
        for (char c : piece)
            if (c != '\0')
                expected += c;
    }
    if (memo->Text() != expected)
        std::abort();
    const auto& model = memo->Model();
    for (uint64_t line = 0; line < model.LineCount(); ++line) {
        uint64_t start = model.LineStart(line), end = model.LineEnd(line);
        if (end < start || end > model.Size())
            std::abort();
        for (uint64_t i = start; i < end; ++i)
            if (model.At(i) == '\r' || model.At(i) == '\n')
                std::abort();
    }
    for (uint64_t row = 0; row < memo->RowCount(); ++row)
        if (memo->RowText(row).size() > memo->Columns())
            std::abort();
    return 0;
}
