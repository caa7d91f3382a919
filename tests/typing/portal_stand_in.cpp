// A stand-in for the desktop's remote-desktop portal, on the session bus it
// is started on (a private one of the test's): it serves
// org.freedesktop.portal.Desktop with the RemoteDesktop interface as a
// desktop does, answers the question of Start as it is told (allow or
// refuse: the user's answer), hands out a restore token with each leave and
// takes a token it handed out in place of the question, and writes what
// happens to a log, a line each:
//   ready                        the name is owned
//   select types=T persist=P token=K   (K "-" when none was given)
//   start asked | start restored K | start refused
//   key SYM STATE                each NotifyKeyboardKeysym (STATE 1 pressed)
//   close                        the session closed by the program
//   ended                        the session ended by the stand-in (--end-after)
// portal_stand_in --log=FILE [--answer=allow|refuse] [--end-after=N keys]
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QSet>
#include <QVariantMap>

#include <cstdio>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

QVariantMap mapOf(const QVariant& v)
{
    return v.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(v.value<QDBusArgument>()) : v.toMap();
}

class Portal : public QDBusVirtualObject {
public:
    Portal(QString log, bool allow, int endAfter) : log_(std::move(log)), allow_(allow), endAfter_(endAfter) {}

    void Note(const QString& line)
    {
        QFile f(log_);
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write((line + QLatin1Char('\n')).toUtf8());
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override
    {
        const QString member = m.member();
        const QVariantList args = m.arguments();
        if (m.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            QVariantMap props{{QStringLiteral("AvailableDeviceTypes"), 7u}, {QStringLiteral("version"), 2u}};
            if (member == QLatin1String("GetAll") && args.value(0).toString() == QLatin1String("org.freedesktop.portal.RemoteDesktop"))
                bus.send(m.createReply(QVariant::fromValue(props)));
            else if (member == QLatin1String("GetAll"))
                bus.send(m.createReply(QVariant::fromValue(QVariantMap())));
            else
                bus.send(m.createReply(QVariant::fromValue(QDBusVariant(props.value(args.value(1).toString())))));
            return true;
        }
        if (m.interface() == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            if (m.path() == session_ && started_)
                Note(QStringLiteral("close"));
            started_ = false;
            bus.send(m.createReply());
            return true;
        }
        if (m.interface() == QLatin1String("org.freedesktop.portal.Request")) {
            bus.send(m.createReply());
            return true;
        }
        if (m.interface() != QLatin1String("org.freedesktop.portal.RemoteDesktop"))
            return false;

        if (member == QLatin1String("NotifyKeyboardKeysym")) {
            if (!started_ || args.value(0).value<QDBusObjectPath>().path() != session_) {
                bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.InvalidArgument"),
                                            QStringLiteral("No such session")));
                return true;
            }
            Note(QStringLiteral("key %1 %2").arg(args.value(2).toInt()).arg(args.value(3).toUInt()));
            bus.send(m.createReply());
            if (++keys_ == endAfter_) {
                started_ = false;
                Note(QStringLiteral("ended"));
                QDBusMessage closed =
                    QDBusMessage::createSignal(session_, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
                closed << QVariant::fromValue(QVariantMap());
                bus.send(closed);
            }
            return true;
        }

        const QVariantMap options = mapOf(args.value(args.size() - 1));
        QString sender = m.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        uint response = 0;
        QVariantMap results;
        if (member == QLatin1String("CreateSession")) {
            session_ = kPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                       options.value(QStringLiteral("session_handle_token")).toString();
            // As the desktops' portals hand it out: a string.
            results[QStringLiteral("session_handle")] = session_;
        } else if (member == QLatin1String("SelectDevices")) {
            given_ = options.value(QStringLiteral("restore_token")).toString();
            Note(QStringLiteral("select types=%1 persist=%2 token=%3")
                     .arg(options.value(QStringLiteral("types")).toUInt())
                     .arg(options.value(QStringLiteral("persist_mode")).toUInt())
                     .arg(given_.isEmpty() ? QStringLiteral("-") : given_));
        } else if (member == QLatin1String("Start")) {
            // A token is good once: the leave it stood for goes on in the new one.
            if (!given_.isEmpty() && tokens_.remove(given_)) {
                Note(QStringLiteral("start restored ") + given_);
            } else if (allow_) {
                Note(QStringLiteral("start asked"));
            } else {
                Note(QStringLiteral("start refused"));
                response = 1;
            }
            if (response == 0) {
                started_ = true;
                const QString token = QStringLiteral("leave-%1").arg(++handedOut_);
                tokens_.insert(token);
                results[QStringLiteral("devices")] = 1u;
                results[QStringLiteral("restore_token")] = token;
            }
        } else {
            return false;
        }
        bus.send(m.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage answer =
            QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        answer << response << QVariant::fromValue(results);
        bus.send(answer);
        return true;
    }

private:
    QString log_;
    bool allow_;
    int endAfter_;
    QString session_, given_;
    bool started_ = false;
    int keys_ = 0, handedOut_ = 0;
    QSet<QString> tokens_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString log;
    bool allow = true;
    int endAfter = -1;
    for (const QString& a : app.arguments().mid(1)) {
        if (a.startsWith(QLatin1String("--log=")))
            log = a.mid(6);
        else if (a == QLatin1String("--answer=refuse"))
            allow = false;
        else if (a.startsWith(QLatin1String("--end-after=")))
            endAfter = a.mid(12).toInt();
    }
    if (log.isEmpty()) {
        std::fprintf(stderr, "portal_stand_in --log=FILE [--answer=allow|refuse] [--end-after=N]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(log, allow, endAfter);
    if (!bus.registerVirtualObject(kPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "portal_stand_in: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    portal.Note(QStringLiteral("ready"));
    return app.exec();
}
