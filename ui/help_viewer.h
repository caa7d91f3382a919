// The help engine of the program and its viewer window.
//
// A help file is plain text that a maintainer edits by hand: topics, each
// opened by a line
//     @topic ID CONTEXT Title of the topic
// followed by Markdown text. CONTEXT is the help context number that leads to
// the topic (0 for none); links of the form [text](#ID) jump between topics.
//
// Parts that hold for one system only are marked by lines of their own:
//     @if windows        (or @if linux)
//     ...
//     @endif
// around topics or parts of a topic; the other system's parts are left out
// (a topic may then be written once for each system under one ID). Blocks
// may nest.
//
// The engine looks for a file by its name in the current folder, then in the
// folder named by $VELTRIS_HELP_DIR, then in the installed data folder; a name
// without an extension gets ".hlp", and case does not matter.
#pragma once

#include "platform/application.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QListWidget;
class QTextBrowser;

namespace veltris {

struct HelpTopic {
    std::string id;
    int context = 0;
    std::string title;
    std::string body; // Markdown
};

struct HelpDocument {
    std::vector<HelpTopic> topics;
    const HelpTopic* ById(const std::string& id) const;
    const HelpTopic* ByContext(int context) const;
};

// The system whose help is shown: "windows" or "linux".
std::string HelpPlatform();

// Reads a help file's text into topics, as `platform` shows them.
HelpDocument ParseHelpDocument(const std::string& text, const std::string& platform = HelpPlatform());

// The topic named by a JumpID("file","ID") macro, if the text is one.
std::optional<std::string> JumpTarget(const std::string& macro);

class HelpViewer : public QWidget {
public:
    HelpViewer();
    void Show(const HelpDocument& doc, const HelpTopic& topic);
    const std::string& CurrentTopic() const { return current_; }

private:
    void showTopic(const std::string& id);
    // The window's size and place: whole on the screen's work area.
    void fitOnScreen();
    HelpDocument doc_;
    std::string current_;
    QListWidget* list_;
    QTextBrowser* page_;
};

class ViewerHelpEngine : public HelpEngine {
public:
    // `installedFolder`: where the installed help files are.
    explicit ViewerHelpEngine(std::string installedFolder);
    ~ViewerHelpEngine() override;
    bool Call(QWidget* owner, const std::string& file, uint32_t command, uintptr_t data,
              const std::string& text) override;

    // The full path the engine would open for a file name, if any.
    std::optional<std::string> Locate(const std::string& file) const;
    HelpViewer* Viewer() const { return viewer_; }

    // Larger than any real help file by far.
    static constexpr qint64 kMaxHelpFileSize = 4 << 20;

private:
    struct Cached {
        std::string path;
        qint64 size;
        QDateTime modified;
        HelpDocument doc;
    };
    std::string installedFolder_;
    QPointer<HelpViewer> viewer_;
    std::optional<Cached> cache_;
};

} // namespace veltris
