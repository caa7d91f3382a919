// Typing the weighings into the window that has the keyboard focus (a
// spreadsheet's cell, a form's field), as if the user typed them.
//
// WeighingTypist does it while the program runs, whether or not the
// Weighings window is open: each new weighing of the list (the weighing rule
// as it stands, every stable reading when the user chose that) is typed in
// the layout chosen, unless one of the program's own windows is active then
// (the user is at the program, not at the cell). A global key, where the
// desktop gives one, types the current stable reading once. Off by default;
// the choices are kept in the program's settings (platform/program_settings.h).
//
// TTypingPanel is its part of the Weighings window.
#pragma once

#include "desktop/keyboard.h"
#include "platform/program_settings.h"
#include "scale/typed_weighing.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;

namespace veltris {

class WeighingList;

enum class DecimalChoice { System, Point, Comma };

class WeighingTypist {
public:
    // The settings read from `settings`; `keyboard` and `key` default to the
    // window system's.
    WeighingTypist(WeighingList& list, ProgramSettings settings, std::unique_ptr<Keyboard> keyboard = nullptr,
                   std::unique_ptr<GlobalKey> key = nullptr);
    ~WeighingTypist();
    WeighingTypist(const WeighingTypist&) = delete;
    WeighingTypist& operator=(const WeighingTypist&) = delete;

    // "" when keys can be typed here, else why not.
    std::string Unavailable() const { return typist_.Board().Unavailable(); }

    bool On() const { return on_; }
    const std::string& Template() const { return layout_.templ; }
    DecimalChoice Decimal() const { return decimal_; }
    const std::string& Key() const { return key_; }
    // The separator the layout types: the system's locale's, or the chosen one.
    char DecimalSeparator() const;

    // Each saves the settings; a template or key that is no such thing is
    // not taken, and the reason returned ("" when taken).
    void SetOn(bool on, bool save = true);
    std::string SetTemplate(const std::string& templ, bool save = true);
    void SetDecimal(DecimalChoice choice);
    std::string SetKey(const std::string& combination);

    // The weighing typed now, as a new one is (what the global key does
    // with the current stable reading). Returns whether it went to the typist.
    bool Type(const Weighing& w);
    // The current reading typed once, when it is stable and not zero.
    bool TypeCurrent();
    // Waits until the keys queued have gone out.
    void Flush() { typist_.Flush(); }

    // The last thing that happened, for the window: typed, or why not.
    const std::string& Status() const { return status_; }
    std::string KeyProblem() const { return keyProblem_; }
    // What went wrong when the last text was typed (the window system
    // refused the keys), "" when it went out.
    std::string TypingProblem() const { return typist_.LastProblem(); }
    std::string SettingsProblem() const { return settingsProblem_; }
    // After any change of the above.
    std::function<void()> OnChanged;

private:
    void weighed(const Weighing& w);
    // Asks the desktop for leave to type (where it asks the user); a
    // refusal turns typing off with the reason.
    void ask();
    void keepLeave(const std::string& leave);
    void save();
    void changed();

    WeighingList& list_;
    ProgramSettings settings_;
    KeyTypist typist_;
    std::unique_ptr<GlobalKey> globalKey_;
    bool on_ = false;
    bool asking_ = false;
    TypingLayout layout_;
    DecimalChoice decimal_ = DecimalChoice::System;
    std::string key_;
    std::string status_, keyProblem_, settingsProblem_;
};

class TTypingPanel : public QWidget {
public:
    TTypingPanel(WeighingTypist& typist, QWidget* parent);
    ~TTypingPanel() override;

    QCheckBox* TypeInto;
    QComboBox* Layout;
    QComboBox* Decimal;
    QKeySequenceEdit* Key;
    QLabel* Where; // where the weights go, or why they cannot
    QLabel* Status;

private:
    void refresh();
    void layoutEdited();

    WeighingTypist& typist_;
};

} // namespace veltris
