/*
 * Turns weighings and readings into CSV records and clipboard rows, and reads a weighings file
 * back. Writing goes through IsoTime for times and field for quoting, which timeOf and readRecords
 * undo. ParseWeighingsCsv splits the whole text first, then checks the header, then takes the
 * records in order, because a correction looks up a weighing already read. Nothing is kept between
 * calls but the per-thread cache in IsoTime.
 */
#include "scale/weighing_text.h"

#include "platform/convert.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <algorithm>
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

// A quote in the text is written twice: 5" becomes "5""". Left unquoted, a weight with a decimal
// comma would spill into the unit's column.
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

// Each kept byte becomes the one character of the same code, so no byte sequence is malformed, and
// toLatin1 in ParseWeighingsCsv gets the same bytes back.
std::string latin1AsUtf8(const std::string& bytes)
{
    std::string buffer;
    const std::string_view kept = TranscriptBytes(bytes, buffer);
    return QString::fromLatin1(kept.data(), static_cast<qsizetype>(kept.size())).toStdString();
}

} // namespace

constexpr std::string_view kFirstFive = "time,weight,unit,mode,line";
constexpr std::string_view kFull = "time,weight,unit,mode,line,id,check,corrects";

std::string CsvHeader(CsvLayout layout)
{
    return std::string(layout == CsvLayout::FirstFive ? kFirstFive : kFull) + "\r\n";
}

// Only an exact match gives five columns; an empty or unknown header counts as Full.
CsvLayout CsvLayoutOf(std::string_view header)
{
    return header == kFirstFive ? CsvLayout::FirstFive : CsvLayout::Full;
}

std::string IsoTime(WallClock::time_point t)
{
    // The date, time and offset of one second are worked out once: a flood
    // of weighings costs a few characters each.
    thread_local int64_t cachedSecond = INT64_MIN;
    // One cache a thread, so no lock is needed. Its key is the UTC second, which also keeps apart
    // the two passes of a local hour repeated at a clock change.
    thread_local std::string cachedBefore, cachedZone;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // Rounds down before 1970 too, where plain division would round towards zero: ms = -1 gives
    // second -1 and millis 999, not a negative part.
    const int64_t second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (second != cachedSecond) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        const int offset = local.offsetFromUtc() / 60;
        char zone[16];
        // The sign is written apart because the hours alone would lose it: an offset of -30
        // minutes has 0 hours and gives -00:30.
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

std::string CsvRecord(const Weighing& w, CsvLayout layout)
{
    std::string record = IsoTime(w.time) + ',' + field(w.reading.weight, false) + ',' + field(w.reading.unit, false) +
                         ',' + ModeName(w.reading.mode) + ',' + field(latin1AsUtf8(w.line), true);
    // The closing comma leaves corrects empty, which is how ParseWeighingsCsv tells a weighing
    // from a correction.
    if (layout == CsvLayout::Full)
        record += ',' + field(w.id, false) + ',' + VerdictName(w.check) + ',';
    return record + "\r\n";
}

// The empty columns keep the ID sixth and the corrected time eighth, so this record fits the full
// layout only. The time of w must be the one its own record was written with, as the correction is
// matched by it.
std::string CsvCorrection(const Weighing& w, WallClock::time_point now)
{
    return IsoTime(now) + ",,,,," + field(w.id, false) + ",," + IsoTime(w.time) + "\r\n";
}

std::string ReadingsCsvHeader() { return "time,weight,unit,stable,mode\r\n"; }

std::string ReadingCsvRecord(const Reading& r, WallClock::time_point time)
{
    return IsoTime(time) + ',' + field(r.weight, false) + ',' + field(r.unit, false) + ',' +
           (r.stable ? "stable," : "unstable,") + ModeName(r.mode) + "\r\n";
}

std::string CopyRow(const Weighing& w)
{
    return localOf(w.time).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + '\t' + w.reading.weight +
           '\t' + w.reading.unit + '\t' + ModeName(w.reading.mode) + '\t' + w.id + '\t' + VerdictName(w.check) + '\n';
}

namespace {
// The records of an RFC 4180 text: fields parted by commas, records by CR
// LF (a lone CR or LF taken as well), a quoted field holding anything, a
// doubled quote a quote. False for a quote that does not close or text
// right after a closing quote.
bool readRecords(std::string_view text, std::vector<std::vector<std::string>>& records, size_t& badRecord)
{
    std::vector<std::string> fields;
    std::string f;
    // wasQuoted holds from a closing quote to the end of its field, where only a comma or a line
    // end may follow; any tells that the current record has begun.
    bool quoted = false, wasQuoted = false, any = false;
    auto endField = [&] {
        fields.push_back(std::move(f));
        f.clear();
        wasQuoted = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            if (c != '"')
                f += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                f += '"', ++i;
            else
                quoted = false, wasQuoted = true;
            continue;
        }
        // A quote opens a field only as its first character; ab"c is refused further down.
        if (c == '"' && f.empty() && !wasQuoted) {
            quoted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            endField();
            records.push_back(std::move(fields));
            fields.clear();
            any = false;
        } else if (wasQuoted || c == '"') {
            badRecord = records.size() + 1;
            return false;
        } else {
            f += c;
        }
    }
    if (quoted) {
        badRecord = records.size() + 1;
        return false;
    }
    // A last record without a line end still counts, while a text ending in CR LF adds no empty
    // record.
    if (any) {
        endField();
        records.push_back(std::move(fields));
    }
    return true;
}

std::optional<WallClock::time_point> timeOf(const std::string& text)
{
    const QDateTime t = QDateTime::fromString(QString::fromStdString(text), Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    // Whole milliseconds, as IsoTime writes them, so that times from two records can be compared
    // for equality.
    return WallClock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

WeightMode modeOf(const std::string& name)
{
    for (WeightMode m : {WeightMode::Gross, WeightMode::Net, WeightMode::Tare})
        if (name == ModeName(m))
            return m;
    return WeightMode::Unsaid;
}
} // namespace

WeighingsFile ParseWeighingsCsv(std::string_view text)
{
    WeighingsFile out;
    std::vector<std::vector<std::string>> records;
    size_t bad = 0;
    if (!readRecords(text, records, bad)) {
        out.error = "record " + std::to_string(bad) + " has a quote out of place";
        return out;
    }
    if (records.empty()) {
        out.error = "the file is empty";
        return out;
    }
    std::string header;
    // Joined from the parsed fields, so a header whose names were quoted is accepted too.
    for (const std::string& f : records[0])
        header += (header.empty() ? "" : ",") + f;
    const bool full = header == kFull;
    if (!full && header != kFirstFive) {
        out.error = "its first line is not the header " + std::string(kFull);
        return out;
    }
    const size_t columns = full ? 8 : 5;
    // An error stops the reading but leaves the weighings read so far in out, so a caller has to
    // look at error first. Record numbers count the header as 1.
    for (size_t r = 1; r < records.size(); ++r) {
        const auto& f = records[r];
        const std::string where = "record " + std::to_string(r + 1);
        if (f.size() == 1 && f[0].empty())
            continue; // an empty line
        if (f.size() != columns) {
            out.error = where + " has " + std::to_string(f.size()) + " fields, not " + std::to_string(columns);
            return out;
        }
        const auto time = timeOf(f[0]);
        if (!time) {
            out.error = where + " has no time: " + f[0];
            return out;
        }
        // Handled before the weight is checked, since a correction has none. A corrected time that
        // cannot be parsed matches no weighing and ends in the same error.
        if (full && !f[7].empty()) {
            const auto corrected = timeOf(f[7]);
            auto it = std::find_if(out.weighings.begin(), out.weighings.end(),
                                   [&](const Weighing& w) { return corrected && w.time == *corrected; });
            if (it == out.weighings.end()) {
                out.error = where + " corrects a weighing the file does not hold: " + f[7];
                return out;
            }
            it->id = f[5];
            continue;
        }
        Weighing w;
        w.time = *time;
        if (!Decimal::Parse(f[1])) {
            out.error = where + " has no weight: " + f[1];
            return out;
        }
        w.reading.weight = f[1];
        w.reading.unit = f[2];
        w.reading.mode = modeOf(f[3]);
        w.reading.stable = true;
        w.line = QString::fromStdString(f[4]).toLatin1().toStdString();
        if (full) {
            w.id = f[5];
            w.check = VerdictFromName(f[6]);
        }
        out.weighings.push_back(std::move(w));
    }
    return out;
}

} // namespace veltris
