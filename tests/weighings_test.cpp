// Weighings as the user gets them: the CSV records' text, and the real
// program on the simulator's line in each family of scale output, its
// --csv file read back.
#include "scale/reading.h"
#include "scale/weighing_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QString>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#ifdef SCALE_SIM
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

// The fields of each record of a CSV text (RFC 4180), and whether every
// record ended in CR LF.
std::vector<std::vector<std::string>> readCsv(const std::string& text, bool& crlf)
{
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    crlf = true;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote and the extra step skips
            // its twin, so """5"" lb" reads as "5" lb. A single quote closes the quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += '"', ++i;
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            // From here to the closing quote, commas and line ends are data and split nothing.
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A moved-from string holds an unspecified value, so it is cleared before the next
            // field is built in it.
            field.clear();
        } else if (c == '\r' || c == '\n') {
            // A lone CR or LF still ends the record, but turns the flag false for good.
            crlf = crlf && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            fields.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(fields));
            fields.clear();
        } else {
            field += c;
        }
    }
    // Text that stops inside a record also clears the flag, and that unfinished record is not
    // returned. Empty text gives no records and leaves the flag true.
    crlf = crlf && fields.empty() && field.empty();
    return records;
}

// The offset written in the text is honoured, so the same moment written with Z or with a local
// offset gives equal time points, to the millisecond.
WallClock::time_point at(const char* iso)
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    return WallClock::time_point(std::chrono::milliseconds(t.toMSecsSinceEpoch()));
}

} // namespace

TEST(WeighingText, RecordsAreCsvWithTheLineQuoted)
{
    const WallClock::time_point t = at("2026-03-04T09:15:02.125Z");
    struct Case {
        Weighing weighing;
        const char* fieldsAfterTime; // weight,unit,mode,line
    } cases[] = {
        {{t, {"+12.50", "g", true, WeightMode::Gross}, "ST,GS,+00012.50  g", "", Verdict::None}, "+12.50,g,gross,\"ST,GS,+00012.50  g\""},
        {{t, {"-1.2", "kg", true, WeightMode::Net}, "N - 1.2 kg", "", Verdict::None}, "-1.2,kg,net,\"N - 1.2 kg\""},
        {{t, {"5", "lb", true, WeightMode::Unsaid}, "\"5\" lb", "", Verdict::None}, "5,lb,,\"\"\"5\"\" lb\""},
        {{t, {"5", "g", true, WeightMode::Unsaid}, std::string("5 g\xb5\0", 5), "", Verdict::None}, "5,g,,\"5 g\xc2\xb5\""},
    };
    for (const Case& c : cases) {
        // The five columns of a file begun so, and the same five first in a new file.
        const std::string record = CsvRecord(c.weighing, CsvLayout::FirstFive);
        EXPECT_EQ(CsvRecord(c.weighing), record.substr(0, record.size() - 2) + ",,,\r\n");
        bool crlf = false;
        const auto read = readCsv(record, crlf);
        EXPECT_TRUE(crlf) << record;
        ASSERT_EQ(read.size(), 1u) << record;
        ASSERT_EQ(read[0].size(), 5u) << record;
        EXPECT_EQ(record.substr(record.find(',') + 1), std::string(c.fieldsAfterTime) + "\r\n");
        EXPECT_EQ(at(read[0][0].c_str()), t) << read[0][0] << ": the same moment, in local time with its offset";
        EXPECT_TRUE(std::regex_match(read[0][0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.125[+-]\d\d:\d\d)")))
            << read[0][0];
    }
    EXPECT_EQ(CsvHeader(CsvLayout::FirstFive), "time,weight,unit,mode,line\r\n");
    EXPECT_EQ(CsvHeader(), "time,weight,unit,mode,line,id,check,corrects\r\n");
    EXPECT_EQ(CsvLayoutOf("time,weight,unit,mode,line"), CsvLayout::FirstFive);
    EXPECT_EQ(CsvLayoutOf("time,weight,unit,mode,line,id,check,corrects"), CsvLayout::Full);
    Weighing identified = cases[1].weighing;
    identified.id = "S-010";
    identified.check = Verdict::Over;
    EXPECT_EQ(CopyRow(identified).substr(19), "\t-1.2\tkg\tnet\tS-010\tover\n") << "columns for a spreadsheet";
}

TEST(WeighingText, AFileReadBackHasItsIdsChecksAndCorrections)
{
    const WallClock::time_point t = at("2026-03-04T09:15:02.125Z");
    Weighing a{t, {"+12.50", "g", true, WeightMode::Gross}, "ST,GS,+00012.50  g", "S-009", Verdict::Ok};
    Weighing b{t + std::chrono::seconds(3), {"13", "g", true, WeightMode::Net}, "a \"quoted\", line", "", Verdict::Over};
    Weighing corrected = a;
    corrected.id = "S-009, again";
    const std::string text = CsvHeader() + CsvRecord(a) + CsvRecord(b) +
                             CsvCorrection(corrected, t + std::chrono::seconds(9));
    bool crlf = false;
    const auto fields = readCsv(text, crlf);
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[1][5], "S-009");
    EXPECT_EQ(fields[1][6], "OK");
    EXPECT_EQ(fields[3][1], "") << "a correction carries no weight, so a sum counts the weighing once";
    EXPECT_EQ(fields[3][5], "S-009, again");
    EXPECT_EQ(at(fields[3][7].c_str()), t) << "it names the weighing it corrects";

    const WeighingsFile file = ParseWeighingsCsv(text);
    ASSERT_EQ(file.error, "");
    ASSERT_EQ(file.weighings.size(), 2u);
    EXPECT_EQ(file.weighings[0].id, "S-009, again");
    EXPECT_EQ(file.weighings[0].time, t);
    EXPECT_EQ(file.weighings[0].reading, a.reading);
    EXPECT_EQ(file.weighings[0].check, Verdict::Ok);
    EXPECT_EQ(file.weighings[1].line, b.line);
    EXPECT_EQ(file.weighings[1].check, Verdict::Over);
    // An old file, its five columns; and LF line ends.
    const WeighingsFile old = ParseWeighingsCsv("time,weight,unit,mode,line\n" + CsvRecord(b, CsvLayout::FirstFive));
    ASSERT_EQ(old.error, "");
    ASSERT_EQ(old.weighings.size(), 1u);
    EXPECT_EQ(old.weighings[0].reading.weight, "13");

    const struct {
        std::string text;
        const char* error;
    } bad[] = {
        {"", "the file is empty"},
        {"name,age\r\nBob,12\r\n", "its first line is not the header time,weight,unit,mode,line,id,check,corrects"},
        {CsvHeader() + "2026-03-04T09:15:02.125Z,12,g,,\"x\"\r\n", "record 2 has 5 fields, not 8"},
        {CsvHeader() + "yesterday,12,g,,x,,,\r\n", "record 2 has no time: yesterday"},
        {CsvHeader() + "2026-03-04T09:15:02.125Z,twelve,g,,x,,,\r\n", "record 2 has no weight: twelve"},
        {CsvHeader() + "2026-03-04T09:15:02.125Z,12,g,,\"x,,,\r\n", "record 2 has a quote out of place"},
        {CsvHeader() + "2026-03-04T09:15:02.125Z,,,,,S-1,,2026-03-04T09:00:00.000Z\r\n",
         "record 2 corrects a weighing the file does not hold: 2026-03-04T09:00:00.000Z"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(ParseWeighingsCsv(c.text).error, c.error) << c.text;
}

#ifdef SCALE_SIM
namespace {

// The folder the program is run in: its settings (COM1 at 9600 bit/s, 8N1),
// its home and state folders inside, no display.
struct ProgramFolder : WorkFolder {
    ProgramFolder()
    {
        WriteAll(File("setuprs232.txt"), "1\r\n7\r\n1\r\n4\r\n1\r\n");
        SetEnv("HOME", Path());
        SetEnv("XDG_STATE_HOME", File("state"));
        SetEnv("QT_QPA_PLATFORM", "offscreen");
    }
};

// A child with its standard output read through `out` (when given).
pid_t spawn(const std::vector<std::string>& args, const std::string& folder, FILE** out)
{
    int pipeFds[2] = {-1, -1};
    if (out && pipe(pipeFds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        if (out) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        // The folder changes before the program starts, so relative file arguments resolve there.
        // A relative program path would too, as execv does not search PATH.
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the test process.
        _exit(127);
    }
    if (out) {
        // The parent gives up its write end, so that reading can reach end of file once the child
        // is gone. The caller closes the stream.
        close(pipeFds[1]);
        *out = fdopen(pipeFds[0], "r");
    }
    return pid;
}

void end(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting reaps the child and means it has stopped writing when this returns.
    waitpid(pid, &status, 0);
}

// The header counts as a record; one still being written does not.
size_t recordsIn(const std::string& path)
{
    bool crlf = false;
    return readCsv(ReadAll(path), crlf).size();
}


// The simulator on a pseudo-terminal, and the program with --csv on `csv`
// (in `folder`) reading it until the record of a settled load is on the
// disk: whether it came. The program's standard error is left in `errors`.
bool runUntilWeighed(const std::vector<std::string>& simArgs, const std::string& folder, const std::string& csv,
                     std::string* errors = nullptr)
{
    FILE* simOut = nullptr;
    std::vector<std::string> args{SCALE_SIM, "--interval", "25"};
    args.insert(args.end(), simArgs.begin(), simArgs.end());
    const pid_t sim = spawn(args, "", &simOut);
    char device[256] = {};
    if (sim <= 0 || !simOut || !std::fgets(device, sizeof device, simOut))
        return false;
    std::string path = device;
    path.erase(path.find_last_not_of("\r\n") + 1);
    SetEnv("VELTRIS_COM1", path);
    const size_t before = recordsIn(csv);
    const std::string errorFile = folder + "/errors.txt";
    const pid_t program = spawn({"/bin/sh", "-c", "exec \"$0\" --csv weighings.csv 2> errors.txt", VELTRIS_PROGRAM},
                                folder, nullptr);
    // The load settles within a second and stays for six at least: one
    // weighing, on the disk within half a second of it.
    bool came = false;
    for (int i = 0; i < 80 && !came; ++i) {
        usleep(50 * 1000);
        came = recordsIn(csv) > before + (before == 0 ? 1 : 0);
    }
    usleep(1000 * 1000);
    end(program);
    end(sim);
    fclose(simOut);
    if (errors)
        *errors = ReadAll(errorFile);
    return came;
}

} // namespace

// The simulator speaks each family on a pseudo-terminal; the program, run
// once per family with --csv on the same file, appends the weighing the
// settled load makes (one, however many times the scale repeats it) under
// one header line.
TEST(WeighingsFile, TheProgramAppendsEachFamilysWeighings)
{
    IsolateFromThisMachine();
    ProgramFolder dir;
    const std::string csv = dir.File("weighings.csv");
    // The simulator's arguments, and what the record says: the unit, the
    // mode, the family its line is read as (a stable line of the mark
    // family says no more than a bare value).
    struct Family {
        std::vector<std::string> args;
        const char* unit;
        const char* mode;
        const char* family;
    } families[] = {
        {{"--format", "sim"}, "kg", "", "sim"},
        {{"--format", "header"}, "kg", "gross", "header"},
        {{"--format", "header-plain"}, "kg", "", "header"},
        {{"--format", "header-check"}, "kg", "", "header"},
        {{"--format", "header-glued", "--unit", "lb"}, "lb", "gross", "header"},
        {{"--format", "comma"}, "kg", "gross", "header"},
        {{"--format", "command"}, "kg", "", "command"},
        {{"--format", "echo"}, "kg", "", "echo"},
        {{"--format", "answer"}, "kg", "", "answer"},
        {{"--format", "mark"}, "kg", "", "bare"},
        {{"--format", "suffix"}, "kg", "gross", "suffix"},
        {{"--format", "case"}, "kg", "gross", "case"},
        {{"--format", "prefix"}, "kg", "gross", "prefix"},
        {{"--format", "id"}, "kg", "gross", "prefix"},
        {{"--format", "bare"}, "kg", "", "bare"},
        {{"--format", "glued"}, "kg", "", "bare"},
        {{"--format", "lf"}, "kg", "gross", "lf"},
        {{"--format", "status"}, "kg", "gross", "status"},
        {{"--format", "status", "--checksum"}, "kg", "gross", "status"},
        {{"--format", "status", "--unit", "lb"}, "lb", "gross", "status"},
        {{"--format", "status", "--checksum", "--unit", "lb"}, "lb", "gross", "status"},
    };
    auto name = [](const Family& f) {
        std::string n;
        for (const std::string& a : f.args)
            n += a + " ";
        return n;
    };
    const auto began = WallClock::now();
    for (const Family& f : families)
        EXPECT_TRUE(runUntilWeighed(f.args, dir.Path(), csv)) << name(f);
    const auto ended = WallClock::now();

    bool crlf = false;
    const auto records = readCsv(ReadAll(csv), crlf);
    EXPECT_TRUE(crlf);
    ASSERT_EQ(records.size(), 1 + std::size(families)) << ReadAll(csv);
    EXPECT_EQ(records[0], (std::vector<std::string>{"time", "weight", "unit", "mode", "line", "id", "check", "corrects"}));
    WallClock::time_point previous = began - std::chrono::seconds(1);
    for (size_t i = 1; i < records.size(); ++i) {
        const auto& r = records[i];
        const Family& f = families[i - 1];
        ASSERT_EQ(r.size(), 8u) << name(f);
        EXPECT_TRUE(std::regex_match(r[1], std::regex(R"([-+]?\d+\.\d{3})"))) << name(f) << r[1];
        EXPECT_NE(std::stod(r[1]), 0.0) << name(f);
        EXPECT_EQ(r[2], f.unit) << name(f);
        EXPECT_EQ(r[3], f.mode) << name(f);
        // The line as received reads back as the record (a frame's checksum
        // may be a byte the CSV leaves out: NUL).
        if (const std::optional<Reading> reading = ParseReading(r[4]); reading || f.args[1] != "status") {
            ASSERT_TRUE(reading) << name(f) << r[4];
            EXPECT_TRUE(reading->stable) << r[4];
            EXPECT_EQ(r[1], reading->weight) << r[4];
            EXPECT_STREQ(FamilyName(reading->family), f.family) << r[4];
        }
        EXPECT_TRUE(std::regex_match(r[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
            << r[0];
        const WallClock::time_point t = at(r[0].c_str());
        EXPECT_GT(t, previous) << r[0];
        EXPECT_LT(t, ended) << r[0];
        previous = t;
    }
}

// A scale of no family the program knows, taught by a pattern of the
// formats file beside the port map; a broken pattern above it is said with
// its line, and the program goes on with the rest.
TEST(WeighingsFile, APatternOfTheFormatsFileGivesWeighings)
{
    IsolateFromThisMachine();
    ProgramFolder dir;
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    mkdir((config + "/veltris").c_str(), 0755);
    WriteAll(config + "/veltris/formats",
             "# the bench scale\n"
             "WT:(?<weight>[-+]\\d+(\\.\\d+)+)(?<unit>kg) (?<stable>S)?\n"
             "WT:(?<weight>[-+]\\d+\\.\\d+)(?<unit>kg|lb) (?:(?<stable>S)|M)\n");
    const std::string csv = dir.File("weighings.csv");
    std::string errors;
    EXPECT_TRUE(runUntilWeighed({"--format", "other"}, dir.Path(), csv, &errors));
    EXPECT_NE(errors.find("/veltris/formats, line 2: a repeated group"), std::string::npos) << errors;
    bool crlf = false;
    const auto records = readCsv(ReadAll(csv), crlf);
    ASSERT_EQ(records.size(), 2u) << ReadAll(csv);
    EXPECT_TRUE(std::regex_match(records[1][1], std::regex(R"(\+\d+\.\d{3})"))) << records[1][1];
    EXPECT_EQ(records[1][2], "kg");
    EXPECT_EQ(records[1][4].rfind("WT:", 0), 0u) << records[1][4];
    EXPECT_EQ(records[1][4].back(), 'S') << "stable";
}
#endif
