#include "scale/scale_finder.h"

#include "link/line_listen.h"
#include "platform/errors.h"
#include "platform/syserror.h"
#include "scale/reading.h"
#include "scale/scale_command.h"

#include <cstdlib>
#include <optional>

namespace veltris {

namespace {
using Clock = Heard::Clock;
using std::chrono::milliseconds;

struct Stopped {};

FindResult outcome(FindOutcome o, bool asked = false)
{
    FindResult r;
    r.outcome = o;
    r.asked = asked;
    return r;
}

// How a setting's bytes look: readings, other printable lines, and lines
// that are no text.
struct Score {
    EighthBit bit = EighthBit::Clear;
    int readings = 0;
    int text = 0;
    int other = 0;
    std::string sample;             // the last reading line, else the last text line
    std::vector<Clock::time_point> readingTimes;
    bool MakesSense() const { return readings > 0 && readings >= other; }
    bool IsText() const { return text >= 2 && text > other; }
    bool Better(const Score& o) const
    {
        if (MakesSense() != o.MakesSense())
            return MakesSense();
        if (readings != o.readings)
            return readings > o.readings;
        if (IsText() != o.IsText())
            return IsText();
        return text - other > o.text - o.other;
    }
};

Score score(const Heard& heard)
{
    Score best;
    bool first = true;
    for (EighthBit bit : kEighthBits) {
        Score s;
        s.bit = bit;
        for (const TextLine& line : ReadAsText(heard, bit)) {
            if (line.printable && ParseReading(line.text)) {
                ++s.readings;
                s.sample = line.text;
                s.readingTimes.push_back(line.time);
            } else if (line.printable) {
                ++s.text;
                if (s.readings == 0)
                    s.sample = line.text;
            } else {
                ++s.other;
            }
        }
        // A NUL is what a framing error leaves; frames the driver counted
        // as wrong weigh against the setting as well.
        s.other += static_cast<int>(heard.lineErrors);
        if (first || s.Better(best))
            best = s;
        first = false;
    }
    return best;
}

class Search {
public:
    Search(TPortType port, const std::string& path, const FindOptions& o, const StopSignal& stop)
        : port_(port), listener_(path), o_(o), stop_(stop)
    {
    }

    FindResult Run()
    {
        if (auto found = listenPass(false))
            return *found;
        if (heardAny_)
            return unclear();
        if (!o_.mayAsk || !o_.mayAsk()) {
            if (auto found = listenPass(true))
                return *found;
            return heardAny_ ? unclear() : outcome(FindOutcome::Silence);
        }
        if (auto found = askPass())
            return *found;
        return heardAny_ ? unclear() : outcome(FindOutcome::Silence, true);
    }

private:
    milliseconds paced(int ms) const { return milliseconds(static_cast<int>(ms * o_.pace)); }

    void tell(TBaudRate rate, const char* what = "")
    {
        if (o_.progress)
            o_.progress(PortName(port_) + " at " + std::to_string(BaudRateValue(rate)) + " bit/s" + what);
    }

    // Hears until `until`, or until `done` says so.
    void hear(Heard& heard, Clock::time_point until, const std::function<bool()>& done = {})
    {
        while (Clock::now() < until) {
            const auto left = until - Clock::now();
            if (!listener_.Hear(heard, std::min<Clock::duration>(left, milliseconds(50)), stop_))
                throw Stopped{};
            if (done && done())
                return;
        }
    }

    FindResult found(TBaudRate rate, const Score& s, SentHow how, bool asked) const
    {
        FindResult r;
        r.outcome = FindOutcome::Weighings;
        r.settings = FramingOf(port_, rate, s.bit);
        r.sample = s.sample;
        r.how = how;
        r.asked = asked;
        return r;
    }

    FindResult unclear() const
    {
        FindResult r;
        if (bestText_ && bestText_->second.IsText()) {
            r.outcome = FindOutcome::Text;
            r.settings = FramingOf(port_, bestText_->first, bestText_->second.bit);
            r.sample = bestText_->second.sample;
        } else {
            r.outcome = FindOutcome::Noise;
        }
        r.asked = asked_;
        return r;
    }

    void keepText(TBaudRate rate, const Score& s)
    {
        if (s.IsText() && (!bestText_ || s.Better(bestText_->second)))
            bestText_ = {rate, s};
    }

    // Listens at each rate in turn. A scale that sends continuously is heard
    // within the first window at any rate (every frame's start bit is a fall
    // a receiver at any rate sees); one that sends now and then is waited
    // for longer at each rate once it has been heard at all (`bursts`), or
    // from the start when the user presses its print key.
    std::optional<FindResult> listenPass(bool printKey)
    {
        const auto began = Clock::now();
        bool bursts = printKey;
        std::vector<TBaudRate> rates(kRatesMostCommonFirst.begin(), kRatesMostCommonFirst.end());
        // Rates that heard nothing before the scale was heard at all are
        // listened to again, longer, once it has been.
        std::vector<TBaudRate> again;
        for (size_t i = 0; i < rates.size(); ++i) {
            const TBaudRate rate = rates[i];
            tell(rate, printKey ? ": press the scale's print key" : "");
            listener_.ListenAt(port_, rate);
            Heard heard;
            const auto start = Clock::now();
            const auto window = start + paced(1200);
            // Until the window has passed, and then while bytes are still
            // coming; a scale heard only now and then is waited for.
            auto until = [&]() {
                if (heard.bytes.empty())
                    return bursts ? start + paced(printKey ? 4000 : 3500) : window;
                // Two line ends are enough to judge by; else the bytes of a
                // line under way are waited for.
                int ends = 0;
                for (char c : heard.bytes)
                    ends += (c & 0x7F) == '\n' || (c & 0x7F) == '\r';
                const auto last = heard.reads.back().second + paced(250);
                return std::min(ends >= 4 ? window : std::max(window, last), start + paced(4000));
            };
            while (Clock::now() < until()) {
                hear(heard, std::min(until(), Clock::now() + milliseconds(50)));
                const Score s = score(heard);
                if (s.MakesSense())
                    return confirm(rate, heard, start);
            }
            const Score s = score(heard);
            keepText(rate, s);
            // Clean text at one rate is garbage at every other: the
            // setting is found, whatever the lines say.
            if (s.IsText() && s.other == 0 && s.text >= 2)
                return unclear();
            if (!heard.bytes.empty()) {
                heardAny_ = true;
                if (!bursts)
                    rates.insert(rates.begin() + static_cast<std::ptrdiff_t>(i) + 1, again.begin(), again.end());
                bursts = true;
            } else if (!bursts) {
                again.push_back(rate);
            }
            // Silence is silence at any rate: once a while has passed with
            // nothing at all, nobody is sending.
            if (!heardAny_ && !printKey && Clock::now() - began >= paced(6000))
                return std::nullopt;
        }
        return std::nullopt;
    }

    // The setting is right: a while longer, to hear whether the lines come
    // continuously or now and then.
    FindResult confirm(TBaudRate rate, Heard& heard, Clock::time_point start)
    {
        Score s = score(heard);
        const auto first = s.readingTimes.front();
        hear(heard, std::max(first, start) + paced(1500), [&]() { return score(heard).readings >= 2; });
        s = score(heard);
        const bool continuous = s.readings >= 2 && s.readingTimes[1] - s.readingTimes[0] < paced(1500);
        return found(rate, s, continuous ? SentHow::Continuously : SentHow::NowAndThen, false);
    }

    // Sends the read command once at each setting and listens for the answer.
    std::optional<FindResult> askPass()
    {
        asked_ = true;
        // A line end first: whatever the scale took of the requests at
        // other settings ends there, and ours comes as a command of its own.
        const std::string command = "\r\n" + std::string(CommandBytes(ScaleCommand::Read));
        for (TBaudRate rate : kRatesMostCommonFirst) {
            tell(rate, ": sending the read command");
            for (EighthBit bit : kEighthBits) {
                listener_.ListenAt(port_, rate);
                listener_.Send(WithEighthBit(command, bit));
                Heard heard;
                const auto sent = Clock::now();
                const auto wait = std::max(paced(450), milliseconds(200));
                // The answer: a line, or the bytes of one at another rate.
                hear(heard, sent + wait, [&]() {
                    return !heard.bytes.empty() && Clock::now() - heard.reads.back().second > milliseconds(60) &&
                           score(heard).readings > 0;
                });
                const Score s = score(heard);
                if (s.MakesSense())
                    return found(rate, s, SentHow::WhenAsked, true);
                keepText(rate, s);
                heardAny_ = heardAny_ || !heard.bytes.empty();
            }
        }
        return std::nullopt;
    }

    TPortType port_;
    LineListener listener_;
    const FindOptions& o_;
    const StopSignal& stop_;
    bool heardAny_ = false;
    bool asked_ = false;
    std::optional<std::pair<TBaudRate, Score>> bestText_;
};
} // namespace

double ListeningPace()
{
    const char* v = std::getenv("VELTRIS_FIND_SCALE_PACE");
    if (!v || !*v)
        return 1.0;
    char* end = nullptr;
    const double pace = std::strtod(v, &end);
    if (*end != '\0' || !(pace >= 0.05 && pace <= 1.0))
        return 1.0;
    return pace;
}

FindResult FindScale(TPortType port, const std::string& path, const FindOptions& options, const StopSignal& stop)
{
    try {
        Search search(port, path, options, stop);
        return search.Run();
    } catch (const Stopped&) {
        return outcome(FindOutcome::Stopped);
    } catch (const EComPort& e) {
        FindResult r;
        r.outcome = e.Code() == ComErrorCode::OpenPort && e.WinCode() == winerr::AccessDenied ? FindOutcome::Held
                                                                                             : FindOutcome::Failed;
        r.why = e.Message();
        return r;
    }
}

std::string ResultWords(const FindResult& r)
{
    switch (r.outcome) {
    case FindOutcome::Weighings: {
        const char* how = r.how == SentHow::Continuously ? "sent continuously"
                          : r.how == SentHow::NowAndThen ? "sent now and then (as on the scale's print key)"
                                                          : "sent in answer to the read command";
        return SettingsWords(r.settings) + " \u2014 lines like `" + r.sample + "`, understood as weighings, " + how;
    }
    case FindOutcome::Text:
        return SettingsWords(r.settings) + " \u2014 lines like `" + r.sample +
               "`, which no family of scale output known here understands: give their pattern in the Weighings "
               "window";
    case FindOutcome::Noise:
        return "bytes arrived, but no line setting makes text of them: a source of noise or a device other "
               "than a scale is on this line";
    case FindOutcome::Silence:
        return std::string("nothing arrived at any line setting") + (r.asked ? ", not even an answer to the read command" : "") +
               ": check the cable (a scale often needs a null-modem adapter), that the scale's interface is "
               "switched on, and whether it sends only when its print key is pressed";
    case FindOutcome::Held: return "in use by another program, skipped";
    case FindOutcome::Failed: return "cannot be opened (" + r.why + "), skipped";
    case FindOutcome::Stopped: return "search stopped";
    }
    return "";
}

} // namespace veltris
