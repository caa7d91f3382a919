// File choosers for loading and saving. Each offers its filter choices, starts
// on the first, returns a full path, reports a cancel and offers the name
// chosen last time again.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QStringList>
class QWidget;

namespace veltris {

class TFileDialog {
public:
    enum class Kind { Open, Save };
    explicit TFileDialog(Kind kind) : kind_(kind) {}

    // The chooser's caption; "" for the system's own ("Open", "Save As").
    std::string Title;
    // "Text files|*.txt|All files|*.*"
    std::string Filter;
    int FilterIndex = 1;
    // The full name chosen last; empty until a name has been chosen.
    std::string FileName;

    // Shows the chooser modally; true when a name was confirmed.
    bool Execute(QWidget* parent);

    Kind GetKind() const { return kind_; }

    // Tests: choose in place of a user. The answerer gets the dialog and
    // returns the chosen full path, or nothing for a cancel.
    using Answerer = std::function<std::optional<std::string>(const TFileDialog&)>;
    static void SetAnswerer(Answerer answerer);

private:
    Kind kind_;
};

// Whether the choosers are the window system's own (Windows' common file
// dialogs) rather than Qt's: as set at start from what the window system
// offers (WindowSystem::HasFileDialogs), Qt's own until then.
bool UsesSystemFileDialogs();
void UseSystemFileDialogs(bool on);

// A filter text ("Text files|*.txt|All files|*.*") as the chooser's entries.
QStringList QtNameFilters(const std::string& filter);

class TOpenDialog : public TFileDialog {
public:
    TOpenDialog() : TFileDialog(Kind::Open) {}
};

class TSaveDialog : public TFileDialog {
public:
    TSaveDialog() : TFileDialog(Kind::Save) {}
};

} // namespace veltris
