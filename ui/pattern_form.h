// Try a pattern (Weighings > Pattern...): the user writes a pattern of the
// formats file and sees at once what it reads of the scale's lines that the
// program could not read (or, with no pattern yet, what the built-in
// families make of them); Keep adds it to the formats file, where the
// program takes it from the next line on.
#pragma once

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace veltris {

class TPatternForm : public QDialog {
public:
    // `lines`: the lines to try the pattern on; `path`: the formats file
    // (empty: there is none, and Keep says so).
    TPatternForm(std::vector<std::string> lines, std::string path, QWidget* parent = nullptr);

    // Reads every line with the pattern as it stands and says what it reads.
    void TryPattern();
    // Adds the pattern to the formats file as its last line: whether it was
    // written (a failure is said in a box).
    bool KeepPattern();
    // After a pattern was kept.
    std::function<void()> OnKept;

    QLineEdit* Pattern;
    QLabel* Verdict;
    QTableWidget* Lines;
    QPushButton* Keep;
    QPushButton* Close;

private:
    // The line of the formats file the pattern would become.
    int nextLine() const;

    std::vector<std::string> lines_;
    std::string path_;
};

// A line with its control bytes shown as <STX>, <CR>, <1B>: for the eye.
QString VisibleLine(const std::string& line);

} // namespace veltris
