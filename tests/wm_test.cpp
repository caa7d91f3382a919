// The program on a real X server (Xvfb) under a real window manager: what
// maximising, restoring, minimising and activation do to the main window,
// which the offscreen platform cannot show. One run per window manager
// (--wm=NAME, see XSession::WindowManagers; openbox when none is named), each
// with its own server; a window manager that cannot start here skips its run
// with the reason.
#include "record/receive_recording.h"
#include "platform/dialogs.h"
#include "platform/file_dialog.h"
#include "ui/glowny.h"
#include "ui/info.h"
#include "ui/layout.h"
#include "app/prezentacja.h"
#include "pty_support.h"
#include "stand_in_user.h"
#include "app/startup.h"
#include "test_support.h"
#include "x_session.h"
#include "platform/journal_os.h"
#include "desktop/title_bar.h"
#include "desktop/window_system.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>


#include <algorithm>
#include <QElapsedTimer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace veltris;
using namespace testing_support;

namespace {

std::string gSkipReason;
std::string gWindowManager = "openbox";
// What the window manager of this run is known to do (see XSession).
XSession::Traits gTraits;

// ------------------------------------------------------------ the checks

std::string weights(int from, int count)
{
    std::string s;
    for (int i = from; i < from + count; ++i)
        s += "S +  " + std::to_string(i) + ".000 kg\r\n";
    return s;
}

// The controls where the layout puts them for the window's outer bounds, and
// (unless the window is smaller now) the visible ones whole inside the client
// area.
void expectLaidOutFor(const QRect& outer, bool insideClientArea = true)
{
    const MainLayout l = ComputeMainLayout(outer.width(), outer.height(), outer.top());
    auto bounds = [](QWidget* w) { return Bounds{w->x(), w->y(), w->width(), w->height()}; };
    EXPECT_EQ(bounds(Form2->Memo1), l.Memo1);
    EXPECT_EQ(bounds(Form2->Button4), l.Button4);
    EXPECT_EQ(bounds(Form2->Button5), l.Button5);
    EXPECT_EQ(bounds(Form2->Bevel1), l.Bevel1);
    if (!insideClientArea)
        return;
    const QRect client = Form2->Memo1->parentWidget()->rect();
    for (QWidget* w : {static_cast<QWidget*>(Form2->Memo1), static_cast<QWidget*>(Form2->Button4),
                       static_cast<QWidget*>(Form2->Button5)})
        EXPECT_TRUE(client.contains(w->geometry()))
            << "a control lies outside the client area: " << w->x() << "," << w->y() << " " << w->width() << "x"
            << w->height() << " in " << client.width() << "x" << client.height();
}

QRect workArea() { return Form2->screen()->availableGeometry(); }

xcb_connection_t* xConnection()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Where the X server has the window manager's frame around `w` (the child of
// the root window that holds it), and its client area, on the root window.
bool frameAndClientOnServer(QWidget* w, QRect& frame, QRect& client)
{
    xcb_connection_t* c = xConnection();
    if (!c || !w->internalWinId())
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto place = [&](xcb_window_t win, QRect& r) {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, win), nullptr);
        auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, win, root, 0, 0), nullptr);
        const bool ok = g && at;
        if (ok)
            r = QRect(at->dst_x, at->dst_y, g->width, g->height);
        free(g);
        free(at);
        return ok;
    };
    xcb_window_t top = static_cast<xcb_window_t>(w->internalWinId());
    for (;;) {
        auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, top), nullptr);
        if (!tree)
            return false;
        const xcb_window_t parent = tree->parent;
        free(tree);
        if (parent == root || parent == XCB_WINDOW_NONE)
            break;
        top = parent;
    }
    return place(top, frame) && place(static_cast<xcb_window_t>(w->internalWinId()), client);
}

// A window's outer bounds as the X server has them: its client area there
// with the frame extents the window manager published around it (the frame
// window itself can hold invisible borders and shadows); the frame window
// where none are published. Qt's own idea of a window's place and size can
// differ from the server's: it takes its own requests as done, and a window
// manager may refuse them (a tiling one keeps a window in its tile).
//
// On Wayland no client learns where the compositor has a window, nor the
// frame the compositor draws around it: a maximised window covers the screen
// there, frame included, less the compositor's panel, at the top of the
// available area, as no client learns of the panel either; a restored
// one is taken at the program's word.
QRect outerOnServer(QWidget* w)
{
    if (gTraits.wayland) {
        const QSize maximised = w->screen()->geometry().size() - QSize(0, gTraits.topPanel);
        return w->isMaximized() ? QRect(w->screen()->availableGeometry().topLeft(), maximised) : Desktop().OuterBounds(w);
    }
    QRect frame, client;
    if (!frameAndClientOnServer(w, frame, client))
        return {};
    QMargins extents;
    if (Desktop().ReadFrameExtents(w, extents))
        return client.marginsAdded(extents);
    // No extents published: the frame window as
    // far as the screen shows it, as its shadow reaches past the screen's
    // edges when maximised.
    return frame.intersected(w->screen()->geometry());
}

QRect clientOnServer(QWidget* w)
{
    QRect frame, client;
    frameAndClientOnServer(w, frame, client);
    return client;
}

// What the program and the X server say of a window's place, for a failure's
// message.
std::string whereIs(QWidget* w)
{
    auto text = [](const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
               std::to_string(r.height());
    };
    QRect frame, client;
    frameAndClientOnServer(w, frame, client);
    return "maximised " + std::to_string(w->isMaximized()) + ", geometry " + text(w->geometry()) + ", outer bounds " +
           text(Desktop().OuterBounds(w)) + ", work area " + text(workArea()) + ", on the server frame " + text(frame) +
           " client " + text(client) + " outer bounds " + text(outerOnServer(w));
}

// Where a tiling window manager has the windows of the program with a
// title: each window's tile (its title bar included) and its content, and the
// workspace it is on. A Wayland client learns nothing of windows' places, and
// no work area says where a tile is: the window manager says them through its
// IPC (the session's tile tree tool, its socket set by the session).
struct TiledWindow {
    bool floating = false;
    QRect tile, content, workspace;
};
std::vector<TiledWindow> tiledWindows(const QString& title)
{
    std::vector<TiledWindow> found;
    FILE* out = popen((std::string(gTraits.tileTree) + " -t get_tree -r 2>/dev/null").c_str(), "r");
    if (!out)
        return found;
    QByteArray json;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;)
        json.append(chunk, static_cast<qsizetype>(n));
    pclose(out);
    auto rect = [](const QJsonValue& v) {
        const QJsonObject r = v.toObject();
        return QRect(r[QLatin1String("x")].toInt(), r[QLatin1String("y")].toInt(), r[QLatin1String("width")].toInt(),
                     r[QLatin1String("height")].toInt());
    };
    std::function<void(const QJsonObject&, QRect, bool)> walk = [&](const QJsonObject& node, QRect workspace,
                                                                    bool floating) {
        const QString type = node[QLatin1String("type")].toString();
        if (type == QLatin1String("workspace"))
            workspace = rect(node[QLatin1String("rect")]);
        // A window's own node: a Wayland surface's has its app_id, an X
        // window's its id.
        const bool window = node[QLatin1String("app_id")].isString() || node[QLatin1String("window")].isDouble();
        if ((type == QLatin1String("con") || type == QLatin1String("floating_con")) &&
            node[QLatin1String("name")].toString() == title && window) {
            // The content lies in the container's rectangle; its title bar
            // lies in it too, above the content, or just above it, as the
            // window manager has it.
            const QRect body = rect(node[QLatin1String("rect")]);
            const QRect content = rect(node[QLatin1String("window_rect")]);
            const int title = rect(node[QLatin1String("deco_rect")]).height();
            TiledWindow w;
            w.floating = floating || type == QLatin1String("floating_con");
            w.tile = content.top() >= title ? body : body.adjusted(0, -title, 0, 0);
            w.content = content.translated(body.topLeft());
            w.workspace = workspace;
            found.push_back(w);
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const QJsonValue& child : node[QLatin1String(children)].toArray())
                walk(child.toObject(), workspace, floating || std::string(children) == "floating_nodes");
    };
    walk(QJsonDocument::fromJson(json).object(), {}, false);
    return found;
}

// Maximised (or tiled, filling its tile) as the window manager has it, read
// back from the X server (from the window manager where it tells its tiles):
// the outer bounds cover the
// work area where one is published, the whole screen where none is (side
// borders may lie past it), and the client area lies inside it; and the
// program's idea of its size is the server's.
bool maximisedAndSettled()
{
    if (!Form2->isVisible() || Form2->isMinimized())
        return false;
    if (gTraits.tileTree) {
        // Tiled (the boxes of the program float over it, with titles of
        // their own or the same), and the program's size is the window
        // manager's; alone on its workspace, the tile is the whole of it.
        const QSize own = gTraits.wayland ? Form2->frameGeometry().size() : Form2->size();
        for (const TiledWindow& w : tiledWindows(Form2->windowTitle()))
            if (!w.floating)
                return w.tile == w.workspace && w.content.size() == own;
        return false;
    }
    if (gTraits.wayland)
        return Form2->isMaximized();
    QRect published;
    const QRect area = Desktop().ReadWorkArea(published) ? workArea() : Form2->screen()->geometry();
    const QRect client = clientOnServer(Form2);
    return outerOnServer(Form2).contains(area) && area.contains(client) && client.size() == Form2->size();
}

// The outer bounds a layout must use: on Wayland, where no window learns its
// position, the top of the available area, never a position of its own.
void expectTrueOuterBounds(const QRect& outer)
{
    if (gTraits.wayland) {
        // Whoever draws the frame: Qt (its frame is in frameGeometry) or the
        // compositor (which Qt cannot ask for it).
        EXPECT_EQ(outer, outerOnServer(Form2)) << "the maximised window's outer bounds, frame included";
        return;
    }
    EXPECT_LE(outer.top(), Form2->geometry().top()) << "the frame begins above the client area";
    EXPECT_GE(Form2->geometry().top(), workArea().top()) << "the client area lies in the work area";
}

// A window whose frame is centred on the work area (to a pixel).
void expectCentredByFrame(QWidget* w)
{
    if (gTraits.wayland || !gTraits.keepsPlaces)
        return; // a surface does not choose its place; the window manager chooses it
    const QRect outer = Desktop().OuterBounds(w);
    const QPoint off = outer.center() - workArea().center();
    EXPECT_LE(std::abs(off.x()), 1) << "frame " << outer.x() << "," << outer.y();
    EXPECT_LE(std::abs(off.y()), 1) << "frame " << outer.x() << "," << outer.y();
}

// The newest line received is on the screen.
bool newestLineShown(const std::string& newest)
{
    TMemo* m = Form2->Memo1;
    const uint64_t page = static_cast<uint64_t>(m->viewport()->height() / QFontMetrics(m->font()).height());
    for (uint64_t r = m->FirstVisibleRow(); r < m->FirstVisibleRow() + page && r < m->RowCount(); ++r)
        if (m->RowText(r).toStdString() == newest)
            return true;
    return false;
}

// Where the X server has `w` now, on the root window: the program's own idea
// of a window's place can lag behind a move the window manager has just
// made. A window's bounds include its frame.
QRect boundsOnServer(QWidget* w)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    QRect bounds(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    auto* at = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w->window()->winId(), root, 0, 0),
                                               nullptr);
    if (at)
        bounds.translate(at->dst_x, at->dst_y);
    free(at);
    QMargins frame;
    if (w->isWindow() && Desktop().ReadFrameExtents(w, frame))
        bounds = bounds.marginsAdded(frame);
    return bounds;
}

// What the X server shows where `w` is.
QImage shownOnScreen(QWidget* w)
{
    const QRect at = boundsOnServer(w);
    return w->screen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage().convertToFormat(
        QImage::Format_RGB32);
}

// What `w` paints itself.
QImage paintedBy(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// How many pixels of `a` outside `skip` differ from `b` (all, when the sizes
// differ).
int differingPixels(const QImage& a, const QImage& b, const QRect& skip = {})
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (!skip.contains(x, y) && a.pixel(x, y) != b.pixel(x, y))
                ++n;
    return n;
}

// Where the window `over` (a box) lies on `w`, with room for the shadow some
// window managers draw around a box, past its frame.
QRect coveredBy(QWidget* w, QWidget* over)
{
    constexpr int kShadow = 40;
    return boundsOnServer(over).translated(-boundsOnServer(w).topLeft()).adjusted(-kShadow, -kShadow, kShadow, kShadow);
}

// What the X server shows where `w` is (outside `skip`), once the screen
// shows what `w` paints, for a second at most. A compositing window manager
// shows what a window has drawn a moment later (its earlier frame until
// then). The event loop does not run meanwhile, so the program moves
// nothing.
QImage shownOnceCaughtUp(QWidget* w, const QRect& skip = {})
{
    QElapsedTimer waited;
    waited.start();
    QImage shown = shownOnScreen(w);
    while (differingPixels(shown, paintedBy(w), skip) != 0 && waited.elapsed() < 1000) {
        usleep(20000);
        shown = shownOnScreen(w);
    }
    return shown;
}

// Nothing of a window on the screen yet: a window manager may show a newly
// mapped window black until the program has answered it, in its event loop.
bool whollyBlack(const QImage& shown)
{
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (qGray(shown.pixel(x, y)) != 0)
                return false;
    return true;
}

// How many pixels of `shown`, what the X server shows where `w` is, are
// (outside `skip`) in a colour other than its background: none where it is
// plain.
int pixelsUnlikeBackground(QWidget* w, const QImage& shown, const QRect& skip = {})
{
    const QRgb active = w->palette().color(QPalette::Active, QPalette::Window).rgb(),
               inactive = w->palette().color(QPalette::Inactive, QPalette::Window).rgb();
    int n = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (!skip.contains(x, y) && shown.pixel(x, y) != active && shown.pixel(x, y) != inactive)
                ++n;
    return n;
}

// Runs `seen` for each event of `type` that reaches `watched`, before the
// object itself takes it.
class EventSpy : public QObject {
public:
    EventSpy(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : watched_(watched), type_(type), seen_(std::move(seen))
    {
        watched_->installEventFilter(this);
    }
    ~EventSpy() override
    {
        if (watched_)
            watched_->removeEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == type_)
            seen_();
        return false;
    }

private:
    QPointer<QObject> watched_;
    QEvent::Type type_;
    std::function<void()> seen_;
};

// How long after the main window's latest activation its next layout comes:
// an activation's layout waits for the window to be maximised, or to fill
// the tile a tiling window manager gives it, and no longer than it takes
// the geometry to settle; only a window manager that leaves the window as it
// is takes the two maximise deadlines (1.5 s each).
class LayoutDelay {
public:
    LayoutDelay() : spy_(Form2, QEvent::WindowActivate, [this] { activated_.start(); }) {}
    // The time from the latest activation to the first layout run after
    // `runs` (-1 when none comes).
    qint64 After(int runs)
    {
        if (!WaitUntil([&] { return Form2->LayoutRuns() > runs; }, 8000) || !activated_.isValid())
            return -1;
        return activated_.elapsed();
    }

private:
    QElapsedTimer activated_;
    EventSpy spy_;
};

// Asks the window manager, as a user would through its frame and task list:
// restore, minimise, bring back (activating the window) or resize the window.
// On Wayland no other client may ask the compositor for another's window:
// there the program asks itself, through Qt.
enum class Ask { Restore, Minimise, BringBack, Resize };
void askWindowManager(QWidget* w, Ask what, QSize size = {})
{
    if (gTraits.wayland) {
        switch (what) {
        case Ask::Restore: w->setWindowState(Qt::WindowNoState); break;
        case Ask::Minimise: w->showMinimized(); break;
        case Ask::BringBack:
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->activateWindow();
            break;
        case Ask::Resize: w->resize(size); break;
        }
        return;
    }
    const std::string id = std::to_string(w->winId());
    std::string command;
    switch (what) {
    case Ask::Restore: command = "wmctrl -i -r " + id + " -b remove,maximized_vert,maximized_horz"; break;
    case Ask::Minimise: command = "xdotool windowminimize " + id; break;
    case Ask::BringBack: command = "wmctrl -i -a " + id; break;
    case Ask::Resize:
        command = "wmctrl -i -r " + id + " -e 0,-1,-1," + std::to_string(size.width()) + "," +
                  std::to_string(size.height());
        break;
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!gSkipReason.empty())
            GTEST_SKIP() << gSkipReason;
        setenv("VELTRIS_COM1", pty.DevicePath().c_str(), 1);
        TApplication::Instance().ResetTerminated();
    }
    void TearDown() override
    {
        FinishProgram();
        user.Leave();
        Pump(50);
    }
    // Sends while the event loop runs, so that the program keeps reading.
    void send(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size(); at += 1024) {
            pty.Send(bytes.substr(at, 1024));
            Pump(1);
        }
    }
    void start(bool withSettings = true)
    {
        if (withSettings)
            WriteAll(dir.File("setuprs232.txt"), "1\r\n7\r\n1\r\n4\r\n1\r\n");
        StartProgram();
    }
    ::testing::AssertionResult waitForFirstLayout()
    {
        if (WaitUntil([] { return Form2 && Form2->LayoutRuns() >= 1 && maximisedAndSettled(); }, 8000))
            return ::testing::AssertionSuccess();
        if (!Form2)
            return ::testing::AssertionFailure() << "no main window";
        return ::testing::AssertionFailure() << "layout runs " << Form2->LayoutRuns() << ", " << whereIs(Form2);
    }

    WorkFolder dir;
    Pty pty;
    StandInUser user;
};

} // namespace

TEST_F(WindowManagerTest, MainWindowThroughActivationRestoreAndMinimise)
{
    start();
    LayoutDelay delay;
    // A burst during the splash, before the main window has ever been shown.
    ASSERT_TRUE(WaitUntil([] { return Form1 && Form1->isVisible(); }));
    send(weights(0, 2000));
    // A tiled window that fills its tile is settled as soon as it has it:
    // laid out well before the maximise deadlines.
    const qint64 firstLayout = delay.After(0);
    if (gTraits.tiling) {
        EXPECT_GE(firstLayout, 0) << "no activation, or no layout";
        EXPECT_LT(firstLayout, Scaled(1000)) << "the first layout came " << firstLayout << " ms after the activation";
    }
    ASSERT_TRUE(waitForFirstLayout());
    Pump(100);
    expectTrueOuterBounds(Form2->OuterBounds());
    expectLaidOutFor(Form2->OuterBounds());

    // The view follows the weights that go on arriving.
    send(weights(5000, 3));
    EXPECT_TRUE(WaitUntil([] { return newestLineShown("S +  5002.000 kg"); }))
        << "the view stays on the newest text after an early burst";

    // Restored through the window manager: the design's outer bounds; no
    // activation, so the controls stay where they were. A tiling window
    // manager keeps the window in its tile: nothing to restore there.
    const QRect maximised = outerOnServer(Form2);
    const int runs = Form2->LayoutRuns();
    if (!gTraits.tiling) {
        askWindowManager(Form2, Ask::Restore);
        const QRect restored =
            gTraits.wayland ? QRect(workArea().topLeft(), QSize(696, 480)) : QRect(242, 181, 696, 480);
        EXPECT_TRUE(WaitUntil([&] {
            const QRect now = outerOnServer(Form2);
            return gTraits.keepsPlaces ? now == restored : now.size() == restored.size();
        })) << "restored: " << whereIs(Form2);
        Pump(300);
        EXPECT_EQ(outerOnServer(Form2).size(), restored.size()) << "and stays so: " << whereIs(Form2);
        EXPECT_EQ(Form2->LayoutRuns(), runs);
        expectLaidOutFor(maximised, false); // as before, now reaching past the smaller client area
    }

    // About... and Cancel: the focus comes back from the about window, the
    // window is maximised again and laid out with the maximised bounds.
    Form2->Oproducencie1Click(Form2);
    ASSERT_TRUE(WaitUntil([] { return Form3->isActiveWindow(); }));
    Pump(300);
    expectCentredByFrame(Form3);
    // Floating at the size it asks for, tiling window managers included, with
    // Cancel in sight.
    EXPECT_EQ(Form3->viewport()->size(), QSize(618, 614)) << "the client area";
    if (!gTraits.wayland) {
        EXPECT_EQ(clientOnServer(Form3).size(), QSize(618, 614)) << "on the server";
    }
    if (gTraits.tileTree) {
        const std::vector<TiledWindow> about = tiledWindows(Form3->windowTitle());
        ASSERT_EQ(about.size(), 1u);
        EXPECT_TRUE(about[0].floating) << "the about window is tiled";
        EXPECT_EQ(about[0].content.size(), QSize(618, 614)) << "in the window manager's tree";
    }
    const QRect cancel(Form3->Button1->mapTo(Form3->viewport(), QPoint(0, 0)), Form3->Button1->size());
    EXPECT_TRUE(Form3->viewport()->rect().contains(cancel)) << "Cancel lies outside the client area";
    Form3->Button1Click(Form3->Button1);
    // The focus comes back to the main window, with no click.
    EXPECT_TRUE(WaitUntil([] { return Form2->isActiveWindow(); }, 3000)) << "no window has the focus";
    const qint64 againLayout = delay.After(runs);
    if (gTraits.tiling) {
        EXPECT_GE(againLayout, 0) << "no activation, or no layout";
        EXPECT_LT(againLayout, Scaled(1000)) << "laid out " << againLayout << " ms after the activation";
    }
    ASSERT_TRUE(WaitUntil([&] { return Form2->LayoutRuns() > runs && maximisedAndSettled(); }, 5000))
        << "layout runs " << Form2->LayoutRuns() << " (" << runs << " before), active " << Form2->isActiveWindow()
        << ", " << whereIs(Form2);
    Pump(300);
    expectTrueOuterBounds(Form2->OuterBounds());
    expectLaidOutFor(Form2->OuterBounds());
    EXPECT_EQ(outerOnServer(Form2), maximised);
    EXPECT_EQ(Form2->OuterBounds(), maximised) << "the program's outer bounds are the server's";

    // Minimised and brought back through the window manager: still
    // maximised, controls in place. A tiling window manager minimises
    // nothing, nor do some others.
    const int runsBefore = Form2->LayoutRuns();
    if (gTraits.minimises) {
        askWindowManager(Form2, Ask::Minimise);
        ASSERT_TRUE(WaitUntil([] { return Form2->isMinimized(); })) << whereIs(Form2);
        askWindowManager(Form2, Ask::BringBack);
        ASSERT_TRUE(WaitUntil([] { return !Form2->isMinimized() && maximisedAndSettled(); }))
            << "minimised " << Form2->isMinimized() << ", " << whereIs(Form2);
        Pump(300);
        expectLaidOutFor(Form2->OuterBounds());
        EXPECT_EQ(outerOnServer(Form2), maximised);
        EXPECT_EQ(Form2->LayoutRuns(), runsBefore) << "coming back from minimised is no activation";
    }

    // A resize through the window manager that is no activation moves
    // nothing.
    if (gTraits.tiling)
        return;
    askWindowManager(Form2, Ask::Restore);
    ASSERT_TRUE(WaitUntil([] { return !Form2->isMaximized(); }));
    askWindowManager(Form2, Ask::Resize, QSize(500, 400));
    EXPECT_TRUE(WaitUntil([] { return Form2->size() == QSize(500, 400); })) << whereIs(Form2);
    Pump(2000); // past any pending pass of the layout
    EXPECT_EQ(Form2->LayoutRuns(), runsBefore);
    expectLaidOutFor(maximised, false);
}

TEST_F(WindowManagerTest, AStartUpErrorBoxOpenDuringTheHandover)
{
    // No settings file: the error box opens before the splash and stays open
    // past the handover; the main window comes up maximised behind it, with
    // none of the design's places drawn while it waits for its first layout
    // (the box holds back the activation that lays it out).
    bool boxSeen = false;
    int unlikeBackground = -1;
    QElapsedTimer shown;
    QRect boxAt;
    QElapsedTimer sinceBox;
    std::string stuck;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !Form2)
            return;
        if (!boxSeen)
            sinceBox.start();
        boxSeen = true;
        // Never held for ever: a main window that does not come up behind
        // the box within the time is a failure, said with where it is.
        if (sinceBox.elapsed() > Scaled(20000)) {
            stuck = "visible " + std::to_string(Form2->isVisible()) + ", exposed " +
                    std::to_string(Form2->windowHandle() && Form2->windowHandle()->isExposed()) + ", " +
                    whereIs(Form2);
            box->accept();
            return;
        }
        // A window manager that maximises a window mapped maximised only now
        // and then: there the activation once the box has gone asks for it
        // again.
        if (!Form2->isVisible() || (!maximisedAndSettled() && gTraits.mapsMaximised))
            return;
        // Painted, and the box where the window manager leaves it. (Wayland,
        // with no screen to read back, leaves it up a while: a compositor may
        // activate the main window meanwhile, under the box, and none comes
        // once the box has gone.)
        if (gTraits.wayland) {
            if (!shown.isValid())
                shown.start();
            if (shown.elapsed() < 1000)
                return;
        } else {
            if (const QRect now = boundsOnServer(box); now != boxAt || !shown.isValid()) {
                boxAt = now;
                shown.start();
            }
            if (!Form2->windowHandle()->isExposed() || shown.elapsed() < 500)
                return;
            // A rootless X server (XWayland) does not hold what the screen
            // shows: nothing to read back there.
            if (Form2->LayoutRuns() == 0 && gTraits.screenReadBack)
                unlikeBackground = pixelsUnlikeBackground(Form2->Memo1->parentWidget(),
                                                          shownOnceCaughtUp(Form2->Memo1->parentWidget(),
                                                                            coveredBy(Form2->Memo1->parentWidget(), box)),
                                                          coveredBy(Form2->Memo1->parentWidget(), box));
        }
        box->accept();
    });
    poll.start();
    start(false);
    poll.stop();
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(stuck, "") << "the main window never came up maximised behind the box";
    ASSERT_TRUE(waitForFirstLayout()) << "laid out once the box has gone, if not before";
    Pump(300);
    expectLaidOutFor(Form2->OuterBounds());
    EXPECT_LE(unlikeBackground, 0) << "drawn in the client area before the first layout";
}

// A run killed while receiving leaves its journal; the next start says where
// its transcript was kept in a box over the main window laid out: behind the
// box the X server shows the transcript and both buttons at their laid-out
// places, as the window paints them. Before that first layout it shows none
// of the design's places (the separator's 50 x 50 box among them): the
// client area is plain.
TEST_F(WindowManagerTest, TheRecoveryBoxComesOverTheLaidOutWindow)
{
    if (gTraits.wayland)
        GTEST_SKIP() << "a Wayland client cannot read the screen back";
    if (!gTraits.screenReadBack)
        GTEST_SKIP() << "a rootless X server (XWayland) does not hold what the screen shows";
    TempDir state;
    SetEnv("XDG_STATE_HOME", state.Path());
    // What the killed run left: everything it received written and flushed,
    // the journal never ended.
    const std::string lost = weights(0, 20);
    {
        ReceiveRecorder killed({StateFolder(), ""}, nullptr);
        killed.Received(lost);
    }
    ReceiveRecording recording("");
    UnsetEnv("XDG_STATE_HOME");
    start();
    ReportOnceMainWindowLaidOut(recording);
    QWidget* client = Form2->Memo1->parentWidget();

    // The screen as the first activation finds it, before its layout (a
    // window still black there has nothing of it on the screen yet).
    int activationsBeforeLayout = 0, unlikeBackground = -1;
    EventSpy firstActivation(Form2, QEvent::WindowActivate, [&] {
        if (Form2->LayoutRuns() == 0 && activationsBeforeLayout++ == 0) {
            const QImage shown = shownOnceCaughtUp(client);
            unlikeBackground = whollyBlack(shown) ? 0 : pixelsUnlikeBackground(client, shown);
        }
    });

    // The box, once it has been up for a moment, framed, painted and where
    // the window manager leaves it.
    std::string said;
    int differing = -1;
    QElapsedTimer boxUp;
    QRect boxAt;
    bool repainted = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        if (const QRect now = boundsOnServer(box); now != boxAt || !boxUp.isValid()) {
            boxAt = now;
            boxUp.start();
        }
        if (boxUp.elapsed() < 500)
            return;
        // Read again for a while where they differ: a compositing window
        // manager shows what the program has drawn a moment later. Under
        // load one has been seen to keep the transcript's caret on
        // the screen after the box took the focus, though the transcript
        // had painted itself without it: the window is painted once more
        // after a second, and only what the screen shows then counts.
        differing = differingPixels(shownOnScreen(client), paintedBy(client), coveredBy(client, box));
        if (differing != 0 && boxUp.elapsed() < 2500) {
            if (boxUp.elapsed() >= 1500 && !repainted) {
                repainted = true;
                client->update();
            }
            return;
        }
        poll.stop();
        said = box->text().remove(QChar(0x200B)).toStdString(); // less the break opportunities
        expectLaidOutFor(Form2->OuterBounds());
        box->accept();
    });
    poll.start();
    ASSERT_TRUE(WaitUntil([&] { return !said.empty(); }, 15000)) << "no box";

    EXPECT_GE(activationsBeforeLayout, 1) << "the first layout comes with an activation";
    EXPECT_EQ(unlikeBackground, 0) << "drawn in the client area before the first layout";
    const QStringList found =
        QDir(QString::fromStdString(dir.Path())).entryList({QStringLiteral("veltris-recovered-*.txt")});
    ASSERT_EQ(found.size(), 1);
    const std::string file = dir.File(found[0].toStdString());
    EXPECT_EQ(ReadAll(file), lost);
    EXPECT_EQ(said, RecoveredText({file, lost.size()}));
    EXPECT_EQ(differing, 0) << "pixels behind the box unlike the laid-out window";
    recording.Finish();
}

TEST_F(WindowManagerTest, SplashCentredByItsFrameWithATitleBarOnly)
{
    start();
    ASSERT_TRUE(WaitUntil([] { return Form1 && Form1->isVisible(); }));
    Pump(Scaled(4000) / 2); // framed and put right, before the handover
    ASSERT_TRUE(Form1->isVisible());
    expectCentredByFrame(Form1);
    if (gTraits.wayland)
        return; // no Motif hints there
    WindowSystem::MotifHints hints;
    ASSERT_TRUE(Desktop().ReadMotifHints(Form1, hints));
    EXPECT_EQ(hints.flags & 3u, 3u) << "functions and decorations both given";
    EXPECT_EQ(hints.decorations, 2u | 8u) << "border and title, no menu or buttons";
    EXPECT_EQ(hints.functions, 4u) << "move only: no resize, minimise, maximise or close";
}

// Where the compositor leaves window frames to its clients, each window of the program has a frame of its own: a
// title bar at the top with the window's title and the buttons the window
// asks for, never a maximise button, and the window's content below it.
// Everywhere else the window system draws the frame and the program none.
TitleBar* ownTitleBar(QWidget* w)
{
    return static_cast<TitleBar*>(w->findChild<QWidget*>(QStringLiteral("titleBar"), Qt::FindDirectChildrenOnly));
}
std::vector<QAbstractButton*> barButtons(TitleBar* bar)
{
    std::vector<QAbstractButton*> shown;
    for (QAbstractButton* b : bar->findChildren<QAbstractButton*>())
        if (b->isVisibleTo(bar))
            shown.push_back(b);
    return shown;
}

TEST_F(WindowManagerTest, AFrameOfItsOwnWhereTheCompositorDrawsNone)
{
    const bool own = gTraits.clientFrames;
    start();
    ASSERT_TRUE(WaitUntil([] { return Form1 && Form1->isVisible(); }));
    TitleBar* splashBar = ownTitleBar(Form1);
    EXPECT_EQ(splashBar != nullptr, own) << "the splash's own title bar";
    EXPECT_EQ(Desktop().DrawsFrames(), !own);
    if (splashBar) {
        EXPECT_TRUE(Form1->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(splashBar->geometry(), QRect(0, 0, Form1->width(), TitleBar::kHeight)) << "no sizing border";
        EXPECT_TRUE(barButtons(splashBar).empty()) << "a title bar with no buttons at all";
        EXPECT_EQ(Form1->size(), QSize(483, 586 + TitleBar::kHeight)) << "the picture's area below the bar";
    }
    ASSERT_TRUE(waitForFirstLayout());
    Pump(100);
    TitleBar* bar = ownTitleBar(Form2);
    ASSERT_EQ(bar != nullptr, own) << "the main window's own title bar";
    if (!bar)
        return;
    EXPECT_TRUE(bar->isVisible());
    // Maximised: the bar spans the top of the window, with no border.
    EXPECT_EQ(bar->geometry(), QRect(0, 0, Form2->width(), TitleBar::kHeight));
    EXPECT_EQ(Form2->MainMenu1->geometry().top(), TitleBar::kHeight) << "the menu bar just below the title bar";
    const std::vector<QAbstractButton*> buttons = barButtons(bar);
    EXPECT_EQ(buttons.size(), 2u) << "minimise and close, no maximise";
    ASSERT_TRUE(bar->MinimiseButton() && bar->CloseButton());
    // Restored, the window has a sizing border around the bar and the
    // content, and keeps the design's outer size.
    const int runs = Form2->LayoutRuns();
    askWindowManager(Form2, Ask::Restore);
    ASSERT_TRUE(WaitUntil([] { return !Form2->isMaximized() && Form2->size() == QSize(696, 480); }))
        << whereIs(Form2);
    Pump(100);
    const int b = TitleBar::kBorder;
    EXPECT_EQ(bar->geometry(), QRect(b, b, 696 - 2 * b, TitleBar::kHeight));
    EXPECT_EQ(Form2->MainMenu1->geometry().topLeft(), QPoint(b, b + TitleBar::kHeight));
    EXPECT_EQ(Form2->OuterBounds().size(), QSize(696, 480)) << "the window is its own frame";
    EXPECT_EQ(Form2->LayoutRuns(), runs) << "a restore is no activation";

    // The about window: minimise and close on its bar, its client area at
    // its design size below it; the close button hides it, and the focus
    // goes back to the main window.
    Form2->Oproducencie1Click(Form2);
    ASSERT_TRUE(WaitUntil([] { return Form3->isActiveWindow(); }));
    Pump(300);
    TitleBar* aboutBar = ownTitleBar(Form3);
    ASSERT_TRUE(aboutBar);
    EXPECT_EQ(barButtons(aboutBar).size(), 2u) << "minimise and close, no maximise";
    EXPECT_EQ(Form3->viewport()->geometry(), QRect(QPoint(b, b + TitleBar::kHeight), QSize(618, 614)));
    EXPECT_EQ(Form3->size(), QSize(626, 648)) << "the design's outer size";
    ASSERT_TRUE(aboutBar->CloseButton());
    aboutBar->CloseButton()->click();
    EXPECT_TRUE(WaitUntil([] { return !Form3->isVisible() && Form2->isActiveWindow(); }))
        << "about shown " << Form3->isVisible() << ", main window active " << Form2->isActiveWindow();
    EXPECT_TRUE(WaitUntil([&] { return Form2->LayoutRuns() > runs && maximisedAndSettled(); }, 5000))
        << "coming back from the about window maximises and lays out: " << whereIs(Form2);

    // Its minimise button minimises the window through the compositor.
    if (gTraits.minimises) {
        bar->MinimiseButton()->click();
        EXPECT_TRUE(WaitUntil([] { return Form2->isMinimized(); })) << whereIs(Form2);
    }
}

// The file dialog under a real X server: the same under every window manager.
TEST_F(WindowManagerTest, AllFilesListsANameWithoutADot)
{
    TempDir folder;
    WriteAll(folder.File("scale-log"), "S +  1.000 kg\r\n");
    WriteAll(folder.File("weights.txt"), "S +  2.000 kg\r\n");
    TOpenDialog dialog;
    dialog.Filter = "Text files|*.txt|All files|*.*";
    dialog.FileName = folder.File("weights.txt");
    std::vector<QString> listedText, listedAll;
    QTimer poll;
    poll.setInterval(50);
    int phase = 0;
    auto listed = [](QFileDialog* fd) {
        std::vector<QString> names;
        auto* view = fd->findChild<QListView*>(QStringLiteral("listView"));
        if (!view || !view->model())
            return names;
        for (int r = 0; r < view->model()->rowCount(view->rootIndex()); ++r)
            names.push_back(view->model()->index(r, 0, view->rootIndex()).data().toString());
        return names;
    };
    auto has = [](const std::vector<QString>& v, const char* name) {
        return std::find(v.begin(), v.end(), QString::fromLatin1(name)) != v.end();
    };
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!fd)
            return;
        if (phase == 0) {
            listedText = listed(fd);
            if (has(listedText, "weights.txt") || clock.elapsed() > 5000) {
                fd->selectNameFilter(fd->nameFilters().value(1));
                phase = 1;
            }
        } else {
            listedAll = listed(fd);
            if (has(listedAll, "scale-log") || clock.elapsed() > 10000)
                fd->reject();
        }
    });
    poll.start();
    EXPECT_FALSE(dialog.Execute(nullptr));
    poll.stop();
    EXPECT_TRUE(has(listedText, "weights.txt"));
    EXPECT_FALSE(has(listedText, "scale-log")) << "Text files lists *.txt only";
    EXPECT_TRUE(has(listedAll, "scale-log")) << "All files lists a name without a dot";
    EXPECT_TRUE(has(listedAll, "weights.txt"));
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.rfind("--wm=", 0) == 0)
            gWindowManager = a.substr(5);
    IsolateFromThisMachine();
    XSession session;
    gSkipReason = session.Start("1280x1024x24", gWindowManager);
    gTraits = session.WindowManagerTraits();
    if (!gSkipReason.empty())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (gSkipReason.empty() && !session.Wayland())
        for (const char* tool : {"wmctrl", "xdotool"})
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
                gSkipReason = std::string(tool) + " is not installed";
    if (gSkipReason.empty() && !WaitUntil([] { return XSession::WindowManagerRunning(); }, 10000))
        gSkipReason = gWindowManager + " did not start";
    if (!gSkipReason.empty())
        std::fprintf(stderr, "window-manager tests skipped under %s: %s\n", gWindowManager.c_str(),
                     gSkipReason.c_str());
    return RUN_ALL_TESTS();
}
