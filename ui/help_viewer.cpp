/*
 * Finds, reads and shows help files. A call to the engine turns the file name into a path, takes
 * the parsed document from a one-entry cache or reads it afresh, picks a topic and hands both to
 * the viewer window. The viewer keeps its own copy of the document, so the engine may drop or
 * replace its cache while the window stays open. Topic pointers point into a document's topic
 * vector and hold only while that vector is left alone. List clicks, page links and engine calls
 * meet in showTopic, which looks topics up by ID.
 */
#include "ui/help_viewer.h"

#include "platform/dialogs.h"
#include "platform/system_fonts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QListWidget>
#include <QRegularExpression>
#include <QGuiApplication>
#include <QScreen>
#include <QSplitter>
#include <QSysInfo>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace veltris {

// The match is exact, case included, and the first topic wins when an ID occurs twice.
const HelpTopic* HelpDocument::ById(const std::string& id) const
{
    for (const auto& t : topics)
        if (t.id == id)
            return &t;
    return nullptr;
}

const HelpTopic* HelpDocument::ByContext(int context) const
{
    // 0 marks a topic without a context number, so it must match nothing: a lookup of 0 would
    // otherwise land on the first such topic.
    if (context == 0)
        return nullptr;
    for (const auto& t : topics)
        if (t.context == context)
            return &t;
    return nullptr;
}

std::string HelpPlatform()
{
    // A kernel other than winnt gets the linux parts, so the result is one of two names.
    return QSysInfo::kernelType() == QLatin1String("winnt") ? "windows" : "linux";
}

HelpDocument ParseHelpDocument(const std::string& text, const std::string& platform)
{
    HelpDocument doc;
    std::istringstream in(text);
    std::string line;
    // The open @if blocks, and how many of them leave their lines out.
    int depth = 0, skipping = 0;
    while (std::getline(in, line)) {
        // getline cuts at the line feed only: lines ending in CR LF would keep a carriage return
        // in titles and body text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("@if ", 0) == 0) {
            ++depth;
            std::istringstream which(line.substr(4));
            std::string system;
            which >> system;
            // Inside a left-out block each nested block counts too, whatever system it names, so
            // that its @endif is not taken for the outer one. For linux, an @if windows holding an
            // @if linux takes skipping to 1, then 2; the two @endif lines bring it back to 1, then
            // 0.
            if (skipping || system != platform)
                ++skipping;
            continue;
        }
        // An @endif with no open block is no marker and falls through as ordinary text.
        if (line.rfind("@endif", 0) == 0 && depth > 0) {
            --depth;
            if (skipping)
                --skipping;
            continue;
        }
        // Tested after the markers, which must be counted even inside a left-out block.
        if (skipping)
            continue;
        if (line.rfind("@topic ", 0) == 0) {
            std::istringstream head(line.substr(7));
            HelpTopic t;
            // "@topic setup 20 First steps" gives setup, 20 and, past the blanks, First steps. A
            // context that is not a number fails the stream, which leaves context at 0 and the
            // title empty.
            head >> t.id >> t.context;
            std::getline(head >> std::ws, t.title);
            doc.topics.push_back(t);
        } else if (!doc.topics.empty()) {
            // Lines before the first @topic belong to no topic and are dropped.
            doc.topics.back().body += line + "\n";
        }
    }
    return doc;
}

std::optional<std::string> JumpTarget(const std::string& macro)
{
    // The file argument must be there but is ignored: JumpID("other.hlp","setup") yields setup,
    // which Call looks up in the file it has already loaded.
    static const QRegularExpression re(QStringLiteral("^\\s*JumpID\\(\\s*\"[^\"]*\"\\s*,\\s*\"([^\"]*)\"\\s*\\)\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    auto m = re.match(QString::fromStdString(macro));
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toStdString();
}

// ------------------------------------------------------------ viewer

HelpViewer::HelpViewer() : QWidget(nullptr, Qt::Window)
{
    setWindowTitle(QStringLiteral("Veltris Help"));
    auto* layout = new QHBoxLayout(this);
    auto* split = new QSplitter(this);
    list_ = new QListWidget(split);
    page_ = new QTextBrowser(split);
    // The browser follows no link itself; anchorClicked reports it and the handler below decides.
    page_->setOpenLinks(false);
    split->addWidget(list_);
    split->addWidget(page_);
    split->setStretchFactor(1, 1);
    split->setSizes({200, 560});
    layout->addWidget(split);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(doc_.topics.size()))
            showTopic(doc_.topics[static_cast<size_t>(row)].id);
    });
    connect(page_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // Only a bare fragment such as #setup is a jump; a link with a scheme or a path does
        // nothing.
        if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
            showTopic(url.fragment().toStdString());
    });
}

void HelpViewer::Show(const HelpDocument& doc, const HelpTopic& topic)
{
    // `topic` belongs to the caller's document, so only its ID is carried over, and showTopic
    // finds the entry in this copy.
    doc_ = doc;
    list_->blockSignals(true);
    list_->clear();
    for (const auto& t : doc_.topics)
        list_->addItem(QString::fromStdString(t.title));
    list_->blockSignals(false);
    showTopic(topic.id);
    fitOnScreen();
    show();
    raise();
    activateWindow();
}

void HelpViewer::fitOnScreen()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The frame is not known before the window is first shown: leave room for
    // a generous one, so that the whole window, title bar included, is on the
    // screen's work area.
    const QRect area = screen->availableGeometry();
    const QMargins frame = isVisible() ? QMargins(geometry().left() - frameGeometry().left(),
                                                  geometry().top() - frameGeometry().top(),
                                                  frameGeometry().right() - geometry().right(),
                                                  frameGeometry().bottom() - geometry().bottom())
                                       : QMargins(8, 40, 8, 8);
    const QSize room = area.size().shrunkBy(frame);
    const QSize size = QSize(760, 560).boundedTo(room);
    if (isVisible() && frameGeometry().top() >= area.top() && area.contains(frameGeometry()))
        return; // already whole on the screen: where the user put it
    resize(size);
    // move places the frame's corner, so the frame's margins count in the centring. Before the
    // first show, on a 1366 x 768 area at 0,0, a 760 x 560 window goes to (1366 - 760 - 16) / 2 =
    // 295 and (768 - 560 - 48) / 2 = 80.
    move(area.left() + (area.width() - size.width() - frame.left() - frame.right()) / 2,
         area.top() + (area.height() - size.height() - frame.top() - frame.bottom()) / 2);
}

void HelpViewer::showTopic(const std::string& id)
{
    // An unknown ID, as from a dead link, leaves the page and the current topic as they were.
    const HelpTopic* t = doc_.ById(id);
    if (!t)
        return;
    current_ = id;
    page_->setMarkdown(QString::fromStdString("# " + t->title + "\n\n" + t->body));
    // Code in the page in a fixed-pitch font that is there: Qt names the
    // system's fixed font, which a system may lack (Windows' "Courier New"
    // under Wine, drawn in a serif then).
    const QFont mono = FixedPitchFont(page_->font().pixelSize() > 0 ? page_->font().pixelSize() : 13);
    // Collected first and changed afterwards: merging a format can split or join fragments, which
    // would upset the iteration. The positions stay right because formatting changes no text.
    std::vector<std::pair<int, int>> code; // position, length
    for (QTextBlock block = page_->document()->begin(); block.isValid(); block = block.next()) {
        const bool codeBlock = block.blockFormat().hasProperty(QTextFormat::BlockCodeLanguage);
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (const QTextFragment f = it.fragment(); f.isValid() && (codeBlock || f.charFormat().fontFixedPitch()))
                code.emplace_back(f.position(), f.length());
    }
    QTextCharFormat format;
    // Only the family is merged in, so the size and weight of the text stay as they were.
    format.setFontFamilies(QStringList{mono.family()});
    for (const auto& [position, length] : code) {
        QTextCursor cursor(page_->document());
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(format);
    }
    // Held back because the row handler would call showTopic again. t points into doc_.topics, so
    // its distance from the start is its row.
    list_->blockSignals(true);
    list_->setCurrentRow(static_cast<int>(t - doc_.topics.data()));
    list_->blockSignals(false);
}

// ------------------------------------------------------------ engine

ViewerHelpEngine::ViewerHelpEngine(std::string installedFolder) : installedFolder_(std::move(installedFolder)) {}

// The viewer has no parent to delete it, so the engine does; the QPointer is null if it is already
// gone or was never made.
ViewerHelpEngine::~ViewerHelpEngine() { delete viewer_.data(); }

std::optional<std::string> ViewerHelpEngine::Locate(const std::string& file) const
{
    QFileInfo given(QString::fromStdString(file));
    // Only the last part of a relative name counts: docs/guide is looked for as guide.hlp in the
    // folders below, not in docs.
    QString name = given.fileName();
    if (given.suffix().isEmpty())
        name += QStringLiteral(".hlp");
    // A full path that exists as spelled wins outright. Otherwise its folder is searched below,
    // ignoring case, after the current and the environment's folder.
    if (given.isAbsolute() && QFileInfo(given.absolutePath() + "/" + name).isFile())
        return (given.absolutePath() + "/" + name).toStdString();
    QStringList folders{QDir::currentPath()};
    if (const char* env = std::getenv("VELTRIS_HELP_DIR"); env && *env)
        folders << QString::fromLocal8Bit(env);
    if (given.isAbsolute())
        folders << given.absolutePath();
    folders << QString::fromStdString(installedFolder_);
    for (const QString& folder : folders) {
        QDir dir(folder);
        for (const QString& entry : dir.entryList(QDir::Files))
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return dir.filePath(entry).toStdString();
    }
    return std::nullopt;
}

bool ViewerHelpEngine::Call(QWidget*, const std::string& file, uint32_t command, uintptr_t data,
                            const std::string& text)
{
    // Handled before the file is looked for, so quitting needs none. The viewer is only closed and
    // serves the next call again.
    if (command == HELP_QUIT) {
        if (viewer_)
            viewer_->close();
        return true;
    }
    auto report = [](const std::string& text) {
        ShowMessage({.text = text, .caption = "Veltris Help", .icon = MsgIcon::Error});
        return false;
    };
    auto path = Locate(file);
    if (!path)
        return report("Cannot find the help file " + file + ".");
    QFile f(QString::fromStdString(*path));
    const QFileInfo info(f);
    // A help file is read and parsed once, and again only when it changes.
    if (!cache_ || cache_->path != *path || cache_->size != info.size() || cache_->modified != info.lastModified()) {
        // Dropped before the checks, so a failure leaves no document behind and the next call
        // tries the file again.
        cache_.reset();
        // Far larger than any help file: refused, instead of freezing the
        // program while it is read and laid out.
        if (info.size() > kMaxHelpFileSize)
            return report("The help file " + *path + " is too large (" + std::to_string(info.size() >> 20) +
                          " MB) to be a help file.");
        if (!info.isFile() || !f.open(QIODevice::ReadOnly))
            return report("Cannot read the help file " + *path + ": " + f.errorString().toStdString() + ".");
        // The read is capped too, so a file that grows after the size check still gives at most 4
        // << 20 = 4194304 bytes.
        HelpDocument parsed = ParseHelpDocument(f.read(kMaxHelpFileSize).toStdString());
        // The uses of front() below rely on at least one topic.
        if (parsed.topics.empty())
            return report("The help file " + *path + " holds no help topics.");
        cache_ = Cached{*path, info.size(), info.lastModified(), std::move(parsed)};
    }
    // doc and topic point into cache_, which must stay unchanged until Show has copied the
    // document.
    const HelpDocument& doc = cache_->doc;
    const HelpTopic* topic = nullptr;
    switch (command) {
    case HELP_CONTENTS: topic = &doc.topics.front(); break;
    case HELP_CONTEXT: topic = doc.ByContext(static_cast<int>(data)); break;
    case HELP_COMMAND:
        if (auto id = JumpTarget(text))
            topic = doc.ById(*id);
        break;
    // Other commands are refused without a message, though only after the file has been found and
    // loaded.
    default: return false;
    }
    if (!topic)
        topic = &doc.topics.front(); // an unknown context shows the contents
    if (!viewer_)
        viewer_ = new HelpViewer;
    viewer_->Show(doc, *topic);
    return true;
}

} // namespace veltris
