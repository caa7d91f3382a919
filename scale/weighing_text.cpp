#include "scale/weighing_text.h"

#include "platform/convert.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace veltris {

namespace {

QDateTime localOf(WallClock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms);
}

std::string field(const std::string& text, bool alwaysQuoted)
{
    if (!alwaysQuoted && text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + '"';
}

std::string latin1AsUtf8(const std::string& bytes)
{
    std::string buffer;
    const std::string_view kept = TranscriptBytes(bytes, buffer);
    return QString::fromLatin1(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

} // namespace

std::string CsvHeader() { return "time,weight,unit,mode,line\r\n"; }

std::string IsoTime(WallClock::time_point t)
{
    // The date, time and offset of one second are worked out once: a flood
    // of weighings costs a few characters each.
    thread_local int64_t cachedSecond = INT64_MIN;
    thread_local std::string cachedBefore, cachedZone;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        const int offset = local.offsetFromUtc() / 60;
        char zone[16];
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60,
                      std::abs(offset) % 60);
        cachedBefore = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.")).toStdString();
        cachedZone = zone;
        cachedSecond = second;
    }
    char millis[4];
    std::snprintf(millis, sizeof millis, "%03d", static_cast<int>(ms - second * 1000));
    return cachedBefore + millis + cachedZone;
}

std::string CsvRecord(const Weighing& w)
{
    return IsoTime(w.time) + ',' + field(w.reading.weight, false) + ',' + field(w.reading.unit, false) + ',' +
           ModeName(w.reading.mode) + ',' + field(latin1AsUtf8(w.line), true) + "\r\n";
}

std::string CopyRow(const Weighing& w)
{
    return localOf(w.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + '\t' + w.reading.weight +
           '\t' + w.reading.unit + '\t' + ModeName(w.reading.mode) + '\n';
}

} // namespace veltris
