// scale-sim: a weighing scale on a pseudo-terminal, for demos, tests and
// benchmarks. See --help.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <termios.h>
#include <vector>
#include <unistd.h>

#include "tools/garbled_line.h"

#include <optional>

namespace {

// Nothing ties this text to the code: a new family or option also needs its place in kFormats,
// familyLine or parse, and the defaults named here are set in Options and at the end of parse.
const char* kHelp =
    "usage: scale-sim [options]\n"
    "\n"
    "Creates a pseudo-terminal and acts as a weighing scale on it. The path of its\n"
    "device side is printed on the first line of standard output; open that path as\n"
    "the serial port (for Veltris: VELTRIS_COM1=PATH).\n"
    "\n"
    "The scale answers these commands, each followed by CR LF:\n"
    "  SI   send one weight line now\n"
    "  ST   tare: the current load becomes zero\n"
    "  SZ   zero: the display is set to zero\n"
    "\n"
    "A weight line is, by --format (stable / unstable, e.g.):\n"
    "  sim      \"S +   12.345 kg\" / \"U +   12.301 kg\" (the default)\n"
    "  header   \"ST,GS,+0012.345 kg\" / \"US,GS,+0012.301 kg\" (NT once tared)\n"
    "  header-plain  \"ST,+0012.345 kg\" / \"US,+0012.301 kg\"\n"
    "  header-check  \"ST,OK,+0012.345 kg\" (LO under 5, HI over 50) / \"US,--,+0012.301 kg\"\n"
    "  header-glued  \"ST,GS,+012.345kg\" / \"US,GS,+012.301kg\"\n"
    "  comma    \"01ST,GS,    12.345,kg\" / \"01US,GS,    12.301,kg\"\n"
    "  command  \"S S     12.345 kg\" / \"S D     12.301 kg\"\n"
    "  echo     \"SI      12.345 kg \" / \"SI ?    12.301 kg \"\n"
    "  answer   \"+   12.345 kg \" (16 bytes with CR LF), stable weights only\n"
    "  mark     \"   +12.345 kg\" / \"   +12.301 kg ?\"\n"
    "  suffix   \"    12.345 kg    G\" / \"    12.301 kg   ?G\" (N once tared)\n"
    "  case     \"    12.345 kg GR\" / \"    12.301 kg gr\" (NT / nt once tared)\n"
    "  prefix   \"G     +     12.345 kg\" / \"G     +     12.301 kg ?\" (N once tared)\n"
    "  id       \"G     +    12.345 kg \", stable weights only, and a \"Stat\" line now and then\n"
    "  bare     \"+12.345 kg\", stable weights only, as a scale that prints them\n"
    "  glued    \"    12.345kg \", stable weights only, ended by CR alone\n"
    "  lf       LF \" 1G       12.345kg\" CR / LF \" 1GM      12.301kg\" CR (Z at zero)\n"
    "  status   STX, three status bytes, six weight and six tare digits, CR (and\n"
    "           with --checksum its checksum byte), every 50 ms unless --interval\n"
    "  other    \"WT:+0012.345kg S\" / \"WT:+0012.301kg M\": no family the program\n"
    "           knows, for trying a pattern of its formats file\n"
    "each followed by CR LF unless said. A settled load shows one steady weight.\n"
    "\n"
    "options:\n"
    "  --link PATH          also make PATH a symbolic link to the device side\n"
    "  --format NAME        the weight lines' family (see above; default sim)\n"
    "  --interval MS        send a weight line every MS milliseconds (default 500,\n"
    "                       50 for status; 0: only on SI)\n"
    "  --unit kg|lb         the unit of the weights (default kg)\n"
    "  --checksum           status frames end in their checksum byte\n"
    "  --line RATE-FRAMING  speak at that baud rate and framing (1200-7O1, 9600-8N1,\n"
    "                       2400-7N2, ...) and give the program what a serial port\n"
    "                       at its own settings would receive of it\n"
    "  --silent             never send anything, not even answers\n"
    "  --flood N            send N bytes of weight lines as fast as the line takes\n"
    "                       them, then carry on as configured\n"
    "  --file PATH          send the bytes of PATH once, then carry on\n"
    "  --load-range MIN:MAX the loads put on the scale lie from MIN to MAX kg\n"
    "                       (default 0.5:60)\n"
    "  --load-every S       a new load every S seconds (default: every 6 to 15)\n"
    "  --hangup-after S     close the line after S seconds (the device hangs up)\n"
    "  --exit-after S       end after S seconds\n"
    "  --loads KG,KG,...    put these loads on the pan in turn, in place of the\n"
    "                       random ones: each settles, stays --hold seconds and is\n"
    "                       taken off (the pan empty for a second) before the next;\n"
    "                       after the last the pan stays empty\n"
    "  --hold S             how long each of --loads stays (default 3)\n"
    "  --wait-for-signal    with --loads: the pan stays empty until the simulator\n"
    "                       gets SIGUSR1 (a test that must first get ready)\n"
    "  --help               this text\n";

// The handlers only set a flag, which is about all a signal handler may do; the main loop sees it
// on its next turn and then leaves in order, so that the link is still removed.
volatile sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }
// Stays 0 unless main installs onStart, which it does only for --loads together with
// --wait-for-signal.
volatile sig_atomic_t loadsStarted = 0;
void onStart(int) { loadsStarted = 1; }

enum class Format {
    Sim, Header, HeaderPlain, HeaderCheck, HeaderGlued, Comma, Command, Echo, Answer, Mark, Suffix, Case, Prefix,
    Id, Bare, Glued, Lf, Status, Other
};

// parse compares whole names against this table, so "header" does not also match "header-plain". A
// family missing here cannot be chosen, even if familyLine can write it.
const std::pair<const char*, Format> kFormats[] = {
    {"sim", Format::Sim},       {"header", Format::Header}, {"header-plain", Format::HeaderPlain},
    {"header-check", Format::HeaderCheck}, {"header-glued", Format::HeaderGlued}, {"comma", Format::Comma},
    {"command", Format::Command}, {"echo", Format::Echo},   {"answer", Format::Answer},
    {"mark", Format::Mark},     {"suffix", Format::Suffix}, {"case", Format::Case},
    {"prefix", Format::Prefix}, {"id", Format::Id},         {"bare", Format::Bare},
    {"glued", Format::Glued},   {"lf", Format::Lf},         {"status", Format::Status},
    {"other", Format::Other},
};

// What the scale shows at one moment, whatever the family says it in.
struct Shown {
    // What remains after tare and zero are taken off, so it goes below zero when a tared load is
    // removed.
    double value;     // signed
    bool stable;
    bool net;         // a tare is set
    double tare;
    // Borrowed from the string in Options, so a Shown is good only as long as those options live.
    const char* unit; // "kg" or "lb"
};

// The checksum of a status frame: the 2's complement of the 7-bit sum of
// its bytes from STX to CR.
char frameChecksum(const std::string& frame)
{
    // The sum of the frame and its checksum is a multiple of 128. Bytes adding up to 0x1F3 leave
    // 0x73 in seven bits, and 0x80 - 0x73 gives 0x0D; 0x1F3 + 0x0D is 0x200. The last mask turns
    // 0x80 into 0 when the sum is already a multiple.
    unsigned sum = 0;
    for (char c : frame)
        sum += static_cast<unsigned char>(c);
    return static_cast<char>((0x80 - (sum & 0x7F)) & 0x7F);
}

// STX, status bytes A (three decimals), B (net, minus, motion, kg) and C,
// six weight digits, six tare digits, CR, and the checksum when asked.
std::string statusFrame(const Shown& w, bool checksum)
{
    const unsigned a = 0x20 | 5;
    // The digits are written without a sign, so the minus bit here is the only trace of a negative
    // weight. A stable, untared 12.345 kg gives 0x20 | 0x10 = 0x30; in motion it is 0x38.
    const unsigned b = 0x20 | (w.net ? 0x01 : 0) | (w.value < 0 ? 0x02 : 0) | (w.stable ? 0 : 0x08) |
                       (std::string(w.unit) == "kg" ? 0x10 : 0);
    char digits[16];
    // Weights go out as whole thousandths: 12.345 without a tare becomes "012345000000". The
    // remainder holds each field to six digits, which keeps the frame at 17 bytes before the
    // checksum.
    std::snprintf(digits, sizeof digits, "%06ld%06ld", std::lround(std::fabs(w.value) * 1000) % 1000000,
                  std::lround(std::fabs(w.tare) * 1000) % 1000000);
    std::string frame = std::string("\x02") + static_cast<char>(a) + static_cast<char>(b) + '\x20' + digits + '\r';
    // The sum must be taken once the CR is in the frame, as the CR counts towards it.
    if (checksum)
        frame += frameChecksum(frame);
    return frame;
}

// One weight line of `format` (the bytes sent, line end included), or ""
// for a family that sends stable weights only.
std::string familyLine(Format format, const Shown& w, bool checksum, unsigned count)
{
    // Families that place the sign in a column of its own print `sign` and the magnitude `v`;
    // those where the sign stands right before the digits print the signed `shown` and leave the
    // padding to printf.
    const char sign = w.value < 0 ? '-' : '+';
    const double v = std::fabs(w.value);
    const double shown = w.value;
    const bool stable = w.stable, net = w.net;
    const char* unit = w.unit;
    char buf[96];
    switch (format) {
    case Format::Sim: std::snprintf(buf, sizeof buf, "%c %c%8.3f %s\r\n", stable ? 'S' : 'U', sign, v, unit); break;
    // The width of 8 counts the point and the three decimals, so 12.345 is filled up to
    // "0012.345". The glued header below uses 7 and gets "012.345".
    case Format::Header:
        std::snprintf(buf, sizeof buf, "%s,%s,%c%08.3f %s\r\n", stable ? "ST" : "US", net ? "NT" : "GS", sign, v, unit);
        break;
    case Format::HeaderPlain:
        std::snprintf(buf, sizeof buf, "%s,%c%08.3f %s\r\n", stable ? "ST" : "US", sign, v, unit);
        break;
    // The limits are compared with the signed weight after tare: 4.999 is LO, 5 and 50 are both
    // OK, 50.001 is HI, and a negative weight is LO. While the load moves there is no verdict,
    // only "--".
    case Format::HeaderCheck:
        std::snprintf(buf, sizeof buf, "%s,%s,%c%08.3f %s\r\n", stable ? "ST" : "US",
                      !stable ? "--" : shown < 5 ? "LO" : shown > 50 ? "HI" : "OK", sign, v, unit);
        break;
    case Format::HeaderGlued:
        std::snprintf(buf, sizeof buf, "%s,%s,%c%07.3f%s\r\n", stable ? "ST" : "US", net ? "NT" : "GS", sign, v, unit);
        break;
    case Format::Comma:
        std::snprintf(buf, sizeof buf, "01%s,%s,%10.3f,%s\r\n", stable ? "ST" : "US", net ? "NT" : "GS", shown, unit);
        break;
    case Format::Command:
        std::snprintf(buf, sizeof buf, "S %c %10.3f %s\r\n", stable ? 'S' : 'D', shown, unit);
        break;
    case Format::Echo: std::snprintf(buf, sizeof buf, "SI %c%11.3f %s \r\n", stable ? ' ' : '?', shown, unit); break;
    // The parts add up to 1 + 1 + 8 + 1 + 2 + 1 and CR LF, 16 bytes, as long as the weight fits in
    // eight characters. An unstable weight gives an empty string, so an SI sent during settling
    // goes unanswered.
    case Format::Answer:
        if (!stable)
            return "";
        std::snprintf(buf, sizeof buf, "%c %8.3f %2s \r\n", shown < 0 ? '-' : '+', v, unit);
        break;
    case Format::Mark: std::snprintf(buf, sizeof buf, "%+10.3f %s%s\r\n", shown, unit, stable ? "" : " ?"); break;
    case Format::Suffix:
        std::snprintf(buf, sizeof buf, "%10.3f %s   %c%c\r\n", shown, unit, stable ? ' ' : '?', net ? 'N' : 'G');
        break;
    case Format::Case:
        std::snprintf(buf, sizeof buf, "%10.3f %s %s\r\n", shown, unit,
                      net ? (stable ? "NT" : "nt") : (stable ? "GR" : "gr"));
        break;
    case Format::Prefix:
        std::snprintf(buf, sizeof buf, "%c     %c %10.3f %s%s\r\n", net ? 'N' : 'G', sign, v, unit, stable ? "" : " ?");
        break;
    case Format::Id:
        if (!stable)
            return "";
        // `count` goes up with each call of Load::Line, unstable ones included, so this takes the
        // place of a weight on every tenth call, provided the load is settled at that moment.
        if (count % 10 == 0)
            return "Stat  ready\r\n";
        std::snprintf(buf, sizeof buf, "%-6s%c%10.3f %s \r\n", net ? "N" : "G", sign, v, unit);
        break;
    case Format::Bare:
        if (!stable)
            return "";
        std::snprintf(buf, sizeof buf, "%+.3f %s\r\n", shown, unit);
        break;
    case Format::Glued:
        if (!stable)
            return "";
        std::snprintf(buf, sizeof buf, "%10.3f%s \r", shown, unit);
        break;
    // The line feed leads and the CR ends the line, so two lines in a row meet as CR LF. The exact
    // comparison with 0 for the Z mark works because Load::Line sets tiny weights to exactly 0.
    case Format::Lf:
        std::snprintf(buf, sizeof buf, "\n%c1%c%c %10.3f%s\r", shown == 0 ? 'Z' : ' ', net ? 'N' : 'G', stable ? ' ' : 'M',
                      shown, unit);
        break;
    case Format::Status: return statusFrame(w, checksum);
    case Format::Other:
        std::snprintf(buf, sizeof buf, "WT:%c%08.3f%s %c\r\n", sign, v, unit, stable ? 'S' : 'M');
        break;
    }
    return buf;
}

// Filled by parse and then left alone; Load keeps a reference to it, so it has to outlive the
// Load.
struct Options {
    std::string link;
    Format format = Format::Sim;
    // Negative means not given, and parse puts the family's default in. 0 is a real choice: no
    // lines by the clock, only answers to SI.
    int intervalMs = -1; // 500, or 50 for status
    // Only a label on the line: the numbers are the same for kg and lb, nothing is converted.
    std::string unit = "kg";
    bool checksum = false;
    bool silent = false;
    long long flood = 0;
    std::string file;
    // Negative turns this and exitAfter off; 0 acts on the first turn of the main loop.
    double hangupAfter = -1;
    double exitAfter = -1;
    double loadMin = 0.5, loadMax = 60;
    double loadEvery = 0; // 0: every 6 to 15 seconds
    std::optional<veltris::sim::Framing> line;
    std::vector<double> loads;
    double hold = 3;
    bool waitForSignal = false;
};

// A load that settles, drifts a little and now and then changes.
class Load {
public:
    // Holds `o` by reference and reads the range, the format and the unit from it at each line.
    Load(unsigned seed, const Options& o) : rng_(seed), options_(o) {}
    // The loads put on in turn from `start` (seconds of the steady clock),
    // in place of random ones.
    void Plan(const std::vector<double>& loads, double hold)
    {
        // Until StartPlan gives a start time the pan stays empty, because planStart_ is still
        // negative.
        plan_ = loads;
        hold_ = hold;
        planned_ = true;
        target_ = 0;
    }
    // `at` must come from the steady clock in seconds, the clock Line compares it with.
    void StartPlan(double at) { planStart_ = at; }
    // Each call moves the load one step towards its target, then writes it. Settling therefore
    // goes by the number of lines asked for, whether by the clock, by SI or by a flood, while
    // plans and load changes go by seconds. A planned load shows as stable only if enough lines
    // are asked for while it is on the pan.
    std::string Line()
    {
        using namespace std::chrono;
        double t = duration<double>(steady_clock::now().time_since_epoch()).count();
        if (planned_) {
            // Each load: `hold` seconds on the pan, then one second empty.
            target_ = 0;
            if (planStart_ >= 0 && t >= planStart_) {
                // With a hold of 3 and loads 5 and 10, a turn takes 4 seconds: at 3.5 s the index
                // is 0 but the hold is over, so the pan is empty; at 5.5 s the index is 1, 1.5 s
                // into its turn, and the target is 10; from 8 s the index is past the end and the
                // pan stays empty.
                const double turn = hold_ + 1;
                const size_t i = static_cast<size_t>((t - planStart_) / turn);
                if (i < plan_.size() && t - planStart_ - static_cast<double>(i) * turn < hold_)
                    target_ = plan_[i];
            }
        } else if (t > nextChange_) {
            // nextChange_ starts at 0, so the first call already draws a load from the range.
            target_ = std::uniform_real_distribution<double>(options_.loadMin, options_.loadMax)(rng_);
            nextChange_ = t + (options_.loadEvery > 0 ? options_.loadEvery
                                                   : std::uniform_real_distribution<double>(6, 15)(rng_));
        }
        // A load put on by plan settles within eight lines.
        current_ += (target_ - current_) * (planned_ ? 0.6 : 0.35);
        double noise = std::normal_distribution<double>(0, 0.0015)(rng_);
        // Judged without the noise, so the noise cannot make a settled load flicker. A planned
        // 12.345 on an empty pan is 4.938 short after one line, 0.0202 after seven and 0.0081
        // after eight, so the eighth is the first stable one. Heavier loads take longer: 60 needs
        // nine.
        bool stable = std::fabs(target_ - current_) < 0.02;
        // A settled scale shows one steady weight; the noise is the
        // settling's.
        double shown = (stable ? target_ : current_ + noise) - tare_ - zero_;
        // Below half a thousandth the weight would print as 0.000 anyway; making it exactly 0
        // avoids "-0.000" and lets the lf family mark it as zero.
        if (std::fabs(shown) < 0.0005)
            shown = 0;
        // The gross weight, before noise, tare and zero. Tare and Zero work from this value, so
        // they act on the weight of the last line written, not on one computed when the command
        // arrives.
        last_ = stable ? target_ : current_;
        // A tare of 0 counts as none: ST on an empty pan at zero leaves the lines marked gross.
        return familyLine(options_.format, Shown{shown, stable, tare_ != 0, tare_, options_.unit.c_str()},
                          options_.checksum, count_++);
    }
    // With the zero at 1 and a load of 10 the tare becomes 9, and the next settled line shows 10 -
    // 9 - 1 = 0.
    void Tare() { tare_ = last_ - zero_; }
    void Zero()
    {
        // The tare is dropped as well; if it stayed, it would be subtracted on top of the new zero
        // and the display would not read 0.
        zero_ = last_;
        tare_ = 0;
    }

private:
    std::mt19937 rng_;
    const Options& options_;
    unsigned count_ = 0;
    double target_ = 12.345;
    double current_ = 0;
    double last_ = 0;
    double tare_ = 0;
    double zero_ = 0;
    double nextChange_ = 0;
    std::vector<double> plan_;
    double hold_ = 3;
    bool planned_ = false;
    double planStart_ = -1;
};

// Returns false after printing what is wrong, and main then exits with 2. --help and an option
// lacking its value end the process right here.
bool parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves `i` on past the value, so the loop does not take it for an option; call it only
        // once per option.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "scale-sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--link") o.link = value();
        else if (a == "--interval") o.intervalMs = std::atoi(value());
        else if (a == "--format") {
            const std::string f = value();
            bool known = false;
            for (auto [name, format] : kFormats)
                if (f == name)
                    o.format = format, known = true;
            if (!known) {
                std::fprintf(stderr, "scale-sim: unknown format %s (see --help)\n", f.c_str());
                return false;
            }
        }
        else if (a == "--unit") {
            o.unit = value();
            if (o.unit != "kg" && o.unit != "lb") {
                std::fprintf(stderr, "scale-sim: --unit is kg or lb\n");
                return false;
            }
        }
        else if (a == "--checksum") o.checksum = true;
        else if (a == "--line") {
            o.line = veltris::sim::ParseFraming(value());
            if (!o.line) {
                std::fprintf(stderr, "scale-sim: --line wants RATE-FRAMING, such as 1200-7O1\n");
                return false;
            }
        }
        else if (a == "--silent") o.silent = true;
        else if (a == "--flood") o.flood = std::atoll(value());
        else if (a == "--file") o.file = value();
        else if (a == "--hangup-after") o.hangupAfter = std::atof(value());
        else if (a == "--exit-after") o.exitAfter = std::atof(value());
        else if (a == "--load-every") o.loadEvery = std::atof(value());
        else if (a == "--load-range") {
            const char* v = value();
            if (std::sscanf(v, "%lf:%lf", &o.loadMin, &o.loadMax) != 2 || o.loadMin > o.loadMax) {
                std::fprintf(stderr, "scale-sim: --load-range wants MIN:MAX, not %s\n", v);
                return false;
            }
        }
        else if (a == "--loads") {
            // The end of the list counts as a comma, and `from` may equal the size, so "5," yields
            // an empty last item and is refused, as is an empty list.
            std::string list = value();
            size_t from = 0;
            while (from <= list.size()) {
                const size_t comma = std::min(list.find(',', from), list.size());
                char* end = nullptr;
                const std::string item = list.substr(from, comma - from);
                const double kg = std::strtod(item.c_str(), &end);
                // `*end` refuses text after the number, such as "5kg", and writing the test as
                // !(kg > 0) also refuses NaN, which any comparison would let through as false.
                if (item.empty() || *end || !(kg > 0) || kg > 99999) {
                    std::fprintf(stderr, "scale-sim: --loads takes weights in kg parted by commas\n");
                    return false;
                }
                o.loads.push_back(kg);
                from = comma + 1;
            }
        }
        else if (a == "--hold") o.hold = std::atof(value());
        else if (a == "--wait-for-signal") o.waitForSignal = true;
        else {
            std::fprintf(stderr, "scale-sim: unknown option %s (see --help)\n", a.c_str());
            return false;
        }
    }
    // Done after the last argument, so that --interval and --format may come in either order.
    if (o.intervalMs < 0)
        o.intervalMs = o.format == Format::Status ? 50 : 500;
    return true;
}

// Queues bytes for the line; what the line does not take now waits here.
class Line {
public:
    // Neither the descriptor nor `garbled` is owned; both must last as long as the line is used. A
    // null `garbled` sends the bytes as they are.
    Line(int fd, const veltris::sim::GarbledLine* garbled) : fd_(fd), garbled_(garbled) {}
    // Bytes are garbled when queued, with the program's settings of that moment; a later change of
    // its rate does not alter what already waits.
    void Queue(const std::string& bytes) { out_ += garbled_ ? garbled_->ToProgram(bytes) : bytes; }
    bool Pending() const { return !out_.empty(); }
    size_t PendingSize() const { return out_.size(); }
    void Flush()
    {
        while (!out_.empty()) {
            ssize_t n = write(fd_, out_.data(), out_.size());
            // The master is non-blocking, so a full line ends the loop here and the rest stays
            // queued for the next turn.
            if (n <= 0)
                return;
            out_.erase(0, static_cast<size_t>(n));
        }
    }

private:
    int fd_;
    const veltris::sim::GarbledLine* garbled_;
    std::string out_;
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parse(argc, argv, o))
        return 2;
    // The device side can be opened only after grantpt and unlockpt, so these come before anything
    // that uses its path.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("scale-sim: no pseudo-terminal");
        return 1;
    }
    std::string device = ptsname(master);
    // Hold the device side open in raw mode ourselves, so that nothing is
    // echoed back before a program opens it and the line never hangs up
    // between two programs' uses.
    int keep = open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A failed open is tolerated: the simulator goes on without its own hold on the device, and
    // --line then takes the program's side as 9600-8N1.
    if (keep >= 0) {
        termios t {};
        tcgetattr(keep, &t);
        cfmakeraw(&t);
        tcsetattr(keep, TCSANOW, &t);
    }
    // Without this a write to a full line would block, and with it the commands, the timers and
    // the signal flags.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    if (!o.link.empty()) {
        // symlink refuses a path that exists, so a link left from an earlier run goes first; that
        // there may be none does not matter.
        unlink(o.link.c_str());
        if (symlink(device.c_str(), o.link.c_str()) != 0) {
            std::perror("scale-sim: cannot make the link");
            return 1;
        }
    }
    std::printf("%s\n", device.c_str());
    // Standard output is buffered when it is a pipe, so a test waiting for the path would
    // otherwise wait on. The link is already in place when the path appears.
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    // Seeded with the process number, so random loads and noise generally differ from run to run.
    Load load(static_cast<unsigned>(getpid()), o);
    const auto steadyNow = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    if (!o.loads.empty()) {
        load.Plan(o.loads, o.hold);
        if (o.waitForSignal)
            std::signal(SIGUSR1, onStart);
        else
            load.StartPlan(steadyNow());
    }
    bool planStarted = !o.waitForSignal;
    std::optional<veltris::sim::GarbledLine> garbled;
    // `keep` names the same terminal the program opens, so the settings read through it are the
    // ones the program made.
    if (o.line)
        garbled.emplace(*o.line, keep);
    Line line(master, garbled ? &*garbled : nullptr);
    // Queued before the loop starts, so the file's bytes go out ahead of the flood and of the
    // first weight line.
    if (!o.file.empty()) {
        std::ifstream in(o.file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        if (!o.silent)
            line.Queue(s.str());
    }
    long long floodLeft = o.silent ? 0 : o.flood;

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto nextLine = start;
    std::string commands;
    while (!stopRequested) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (o.exitAfter >= 0 && elapsed >= o.exitAfter)
            break;
        if (o.hangupAfter >= 0 && elapsed >= o.hangupAfter) {
            // From here on neither descriptor may be used, so this branch never returns to the
            // loop.
            if (keep >= 0)
                close(keep);
            close(master);
            master = -1;
            std::fprintf(stderr, "scale-sim: hung up\n");
            // Stay around (without a line) until told to stop.
            while (!stopRequested && (o.exitAfter < 0 ||
                   std::chrono::duration<double>(Clock::now() - start).count() < o.exitAfter))
                usleep(100000);
            break;
        }
        if (!planStarted && loadsStarted) {
            load.StartPlan(steadyNow());
            planStarted = true;
        }
        // Tops the queue up to about 64 KiB per turn instead of building the whole flood in
        // memory. An empty line from a stable-only family takes nothing off floodLeft but still
        // moves the load on, so the loop reaches a settled weight.
        while (floodLeft > 0 && line.PendingSize() < 65536) {
            std::string l = load.Line();
            // Cuts the last line so that the total is exact: a flood of 20 in the sim family is
            // one line of 16 bytes and 4 bytes of the next. The count is taken before garbling.
            if (static_cast<long long>(l.size()) > floodLeft)
                l.resize(static_cast<size_t>(floodLeft));
            floodLeft -= static_cast<long long>(l.size());
            line.Queue(l);
        }
        if (!o.silent && o.intervalMs > 0 && Clock::now() >= nextLine) {
            // A continuous scale keeps sending; with nobody listening the
            // line simply drops what it cannot take.
            if (line.PendingSize() < 4096)
                line.Queue(load.Line());
            // Counting from the due time keeps small delays from adding up. At 500 ms, a line due
            // at 1000 and sent at 1030 is followed by one at 1500; if the loop only gets there at
            // 1700, that is already past, and the next is due at 2200, without a burst to catch
            // up.
            nextLine += std::chrono::milliseconds(o.intervalMs);
            if (nextLine < Clock::now())
                nextLine = Clock::now() + std::chrono::milliseconds(o.intervalMs);
        }
        line.Flush();

        // At most 100 ms, so that the hang-up, the end time and the flags are looked at often even
        // on a quiet line.
        int waitMs = 100;
        if (o.intervalMs > 0 && !o.silent) {
            auto until = std::chrono::duration_cast<std::chrono::milliseconds>(nextLine - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<long long>(until, 0, 100));
        }
        // POLLOUT is asked for only while bytes wait; an idle line is nearly always writable, and
        // poll would return at once each time. revents starts at 0, so nothing is read after a
        // poll that a signal interrupted.
        pollfd p{master, static_cast<short>(POLLIN | (line.Pending() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, waitMs) < 0 && errno != EINTR)
            break;
        if (p.revents & POLLIN) {
            char buf[256];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0 && garbled)
                commands += garbled->FromProgram(std::string_view(buf, static_cast<size_t>(n)));
            else if (n > 0)
                commands.append(buf, static_cast<size_t>(n));
        }
        size_t end;
        // One read may bring several commands or part of one: "SI\r\nST\r\nS" runs two and keeps
        // the "S" for the next read. Unknown commands are dropped without an answer, while ST and
        // SZ take effect even with --silent.
        while ((end = commands.find("\r\n")) != std::string::npos) {
            std::string cmd = commands.substr(0, end);
            commands.erase(0, end + 2);
            if (cmd == "SI") {
                if (!o.silent)
                    line.Queue(load.Line());
            } else if (cmd == "ST") {
                load.Tare();
            } else if (cmd == "SZ") {
                load.Zero();
            }
        }
        // Only text without a CR LF is left by now, so this bounds what a program that never ends
        // its commands can pile up.
        if (commands.size() > 1024)
            commands.clear();
    }
    if (!o.link.empty())
        unlink(o.link.c_str());
    return 0;
}
