// The transcript: the bytes the scale sent (or a file loaded), held as one byte
// string that is the only source of truth, and a read-only view that shows it.
// The view is updated incrementally: appending costs the size of what is
// appended, not the size of the transcript.
#pragma once

#include <QPlainTextEdit>

#include <string>
#include <string_view>

namespace veltris {

class TMemo : public QPlainTextEdit {
public:
    explicit TMemo(QWidget* parent = nullptr);

    const std::string& Text() const { return text_; }
    void SetText(std::string text);
    void Clear() { SetText(std::string()); }
    // Received bytes: each goes in as it is, except NUL, which is dropped.
    void AppendReceived(std::string_view bytes);
    // A new last line: its text, then CR LF.
    void AppendLine(std::string_view line);

    // How bytes are drawn: Latin-1; CR LF, a lone CR and a lone LF each start a
    // new line; other control bytes as their visible symbols.
    static QString DisplayText(std::string_view bytes, bool& afterCr);

private:
    void appendToView(std::string_view bytes);
    std::string text_;
    bool afterCr_ = false;
};

} // namespace veltris
