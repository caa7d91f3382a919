// The remote-desktop portal's side of keyboard.h (GNOME, KDE and the other
// desktops whose compositor gives no program a virtual keyboard): the
// desktop's own service on the session bus, which asks the user once whether
// the program may type and then takes the keys as key symbols.
//
// The exchange, on a connection to the session bus of the keyboard's own:
// CreateSession, SelectDevices (the keyboard only; kept until revoked where
// the portal knows that, with the leave kept from the last time), Start
// (where the desktop asks the user, unless the kept leave spares it). Each
// of these answers with a request object whose Response signal carries the
// outcome; the keyboard listens for it before it calls, so that no answer is
// missed. All of it runs on the UI thread, while the user answers the
// desktop; the keys go out from the typist's thread, a call for each press
// and release, each waited for.
#include "desktop/keyboard_systems.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QRandomGenerator>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace veltris {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint kKeyboardDevice = 1;
constexpr uint kPersistUntilRevoked = 2;
// The portal's answers to a request: 0 granted, 1 the user said no (or
// closed the question), 2 ended some other way.
constexpr uint kGranted = 0;

// How long the portal may take to say what it offers (it may be started
// for the question), and to take a key.
constexpr int kAskMs = 5000;
constexpr int kKeyMs = 2000;

const std::string kRefused = "The desktop did not allow typing into other windows.";
const std::string kEnded = "The desktop ended typing into other windows.";

// The key symbol of a key the program types; 0 for one it does not.
uint32_t keysymOf(char c)
{
    if (c == '\t')
        return 0xff09; // Tab
    if (c == '\n')
        return 0xff0d; // Return
    // The printable ASCII characters are their own key symbols.
    if (c >= 0x20 && c <= 0x7e)
        return static_cast<uint32_t>(c);
    return 0;
}

QVariantMap mapOf(const QVariant& v)
{
    if (v.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
    return v.toMap();
}

// The session handle, which portals hand out as a string or as an object path.
QString pathText(const QVariant& v)
{
    if (v.metaType() == QMetaType::fromType<QDBusObjectPath>())
        return v.value<QDBusObjectPath>().path();
    return v.toString();
}

// A token the portal names the request or session after: letters, digits
// and underscores, different each time.
QString newToken(const char* what)
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("veltris_%1_%2_%3")
        .arg(QLatin1String(what))
        .arg(++counter)
        .arg(QRandomGenerator::global()->generate());
}

std::string text(const QDBusMessage& error)
{
    const std::string why = error.errorMessage().toStdString();
    return "The desktop's remote-desktop portal failed: " + (why.empty() ? error.errorName().toStdString() : why) +
           (why.empty() || why.back() == '.' ? "" : ".");
}

// A connection of the keyboard's own to the session bus the environment
// names now (the bus library keeps the first address it read for good), or,
// where it names none, to the one the bus library finds of itself.
QDBusConnection sessionBus()
{
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString name = newToken("typing");
    return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                             : QDBusConnection::connectToBus(address, name);
}

} // namespace

// The receiver of the portal's signals, which the bus delivers to slots only.
class PortalListener : public QObject {
    Q_OBJECT
public:
    std::function<void(const QDBusMessage&)> response, closed;

public slots:
    void onResponse(const QDBusMessage& m)
    {
        if (response)
            response(m);
    }
    void onClosed(const QDBusMessage& m)
    {
        if (closed)
            closed(m);
    }
};

namespace {

class PortalKeyboard : public Keyboard {
public:
    PortalKeyboard() : bus_(sessionBus())
    {
        if (!bus_.isConnected()) {
            unavailable_ = "There is no session bus to reach the desktop's remote-desktop portal.";
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("GetAll"));
        get << kRemoteDesktop;
        const QDBusMessage reply = bus_.call(get, QDBus::Block, kAskMs);
        const QVariantMap properties =
            reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() ? mapOf(reply.arguments().at(0))
                                                                                       : QVariantMap();
        if (properties.isEmpty()) {
            unavailable_ = "The desktop has no remote-desktop portal.";
            return;
        }
        if (!(properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt() & kKeyboardDevice)) {
            unavailable_ = "The desktop's remote-desktop portal offers no keyboard.";
            return;
        }
        version_ = properties.value(QStringLiteral("version")).toUInt();
        // Any path: the request's is known only from its token, the
        // session's once it is made; the handlers check which it is.
        listener_.response = [this](const QDBusMessage& m) { responded(m); };
        listener_.closed = [this](const QDBusMessage& m) { sessionClosed(m); };
        // Without them no answer would ever come.
        if (!bus_.connect(kService, QString(), kRequest, QStringLiteral("Response"), &listener_,
                          SLOT(onResponse(QDBusMessage))) ||
            !bus_.connect(kService, QString(), kSession, QStringLiteral("Closed"), &listener_,
                          SLOT(onClosed(QDBusMessage))))
            unavailable_ = "The desktop's remote-desktop portal cannot be listened to.";
    }

    ~PortalKeyboard() override
    {
        listener_.response = nullptr;
        listener_.closed = nullptr;
        if (!session_.isEmpty())
            bus_.call(QDBusMessage::createMethodCall(kService, session_, kSession, QStringLiteral("Close")), QDBus::Block,
                      kKeyMs);
        const QString name = bus_.name();
        bus_ = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(name);
    }

    std::string Unavailable() const override { return unavailable_; }

    void Ask(const std::string& kept, Answer answered) override
    {
        answer_ = std::move(answered);
        if (!unavailable_.empty())
            return answer(unavailable_);
        if (started()) // still allowed from the last time
            return answer({}, kept);
        if (step_ != Step::Idle)
            return; // the desktop is asking already; its answer goes to this caller
        kept_ = kept;
        QVariantMap options;
        options[QStringLiteral("session_handle_token")] = newToken("session");
        call(Step::Session, QStringLiteral("CreateSession"), {}, options);
    }

    void Stop() override
    {
        answer_ = nullptr;
        if (step_ != Step::Idle && !request_.isEmpty())
            bus_.asyncCall(QDBusMessage::createMethodCall(kService, request_, kRequest, QStringLiteral("Close")));
        fail({});
        QString session;
        {
            std::lock_guard lock(mutex_);
            session.swap(session_);
        }
        if (!session.isEmpty())
            bus_.asyncCall(QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close")));
    }

    std::string Type(std::string_view keys) override
    {
        std::vector<uint32_t> syms;
        for (char c : keys) {
            const uint32_t sym = keysymOf(c);
            if (!sym)
                return "A key that cannot be typed was asked for.";
            syms.push_back(sym);
        }
        QString session;
        {
            std::lock_guard lock(mutex_);
            session = session_;
        }
        if (session.isEmpty())
            return "The desktop has not allowed typing into other windows yet.";
        for (uint32_t sym : syms) {
            for (uint state : {1u, 0u}) { // pressed, released
                QDBusMessage key =
                    QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, QStringLiteral("NotifyKeyboardKeysym"));
                key << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << static_cast<int>(sym) << state;
                const QDBusMessage reply = bus_.call(key, QDBus::Block, kKeyMs);
                if (reply.type() != QDBusMessage::ReplyMessage)
                    return text(reply);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kKeyPaceMs));
        }
        return {};
    }

private:
    enum class Step { Idle, Session, Devices, Start };

    bool started() const
    {
        std::lock_guard lock(mutex_);
        return !session_.isEmpty();
    }

    // Calls `method` of the portal with a request token of its own, which
    // names the request object the answer comes from.
    void call(Step step, const QString& method, QVariantList args, QVariantMap options)
    {
        const QString token = newToken("request");
        QString sender = bus_.baseService().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        request_ = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
        options[QStringLiteral("handle_token")] = token;
        step_ = step;
        QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
        args << options;
        m.setArguments(args);
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(m), &listener_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &listener_, [this, watcher] {
            watcher->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            if (reply.isError())
                return fail(text(reply.reply()));
            // A portal older than the request tokens names the request itself.
            request_ = reply.value().path();
        });
    }

    void responded(const QDBusMessage& m)
    {
        if (step_ == Step::Idle || m.path() != request_ || m.arguments().size() < 2)
            return;
        const uint code = m.arguments().at(0).toUInt();
        const QVariantMap results = mapOf(m.arguments().at(1));
        if (code != kGranted)
            return fail(kRefused);
        switch (step_) {
        case Step::Session: {
            pending_ = pathText(results.value(QStringLiteral("session_handle")));
            if (pending_.isEmpty())
                return fail("The desktop's remote-desktop portal made no session for typing.");
            QVariantMap options;
            options[QStringLiteral("types")] = kKeyboardDevice;
            if (version_ >= 2) {
                options[QStringLiteral("persist_mode")] = kPersistUntilRevoked;
                if (!kept_.empty())
                    options[QStringLiteral("restore_token")] = QString::fromStdString(kept_);
            }
            return call(Step::Devices, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(pending_))},
                        options);
        }
        case Step::Devices:
            return call(Step::Start, QStringLiteral("Start"),
                        {QVariant::fromValue(QDBusObjectPath(pending_)), QString()}, {});
        case Step::Start: {
            if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice))
                return fail(kRefused);
            // The kept leave is used up: the next start restores the one
            // given now, if any.
            const std::string keep = results.value(QStringLiteral("restore_token")).toString().toStdString();
            {
                std::lock_guard lock(mutex_);
                session_ = pending_;
            }
            pending_.clear();
            step_ = Step::Idle;
            return answer({}, keep);
        }
        case Step::Idle: break;
        }
    }

    void sessionClosed(const QDBusMessage& m)
    {
        if (m.path() == pending_)
            return fail(kEnded);
        {
            std::lock_guard lock(mutex_);
            if (m.path() != session_ || session_.isEmpty())
                return;
            session_.clear();
        }
        answer(kEnded);
    }

    // The question ends without leave: the half-made session is closed.
    void fail(const std::string& why)
    {
        if (!pending_.isEmpty())
            bus_.asyncCall(QDBusMessage::createMethodCall(kService, pending_, kSession, QStringLiteral("Close")));
        pending_.clear();
        request_.clear();
        step_ = Step::Idle;
        answer(why);
    }

    void answer(const std::string& refused, const std::string& keep = {})
    {
        if (answer_)
            answer_(refused, keep);
    }

    QDBusConnection bus_;
    PortalListener listener_;
    std::string unavailable_;
    uint version_ = 0;
    // The question as it goes on (UI thread only).
    Step step_ = Step::Idle;
    QString request_, pending_;
    std::string kept_;
    Answer answer_;
    // The started session the keys go to, "" while there is none.
    mutable std::mutex mutex_;
    QString session_;
};

} // namespace

std::unique_ptr<Keyboard> RemoteDesktopKeyboard() { return std::make_unique<PortalKeyboard>(); }

} // namespace veltris

#include "keyboard_portal.moc"
