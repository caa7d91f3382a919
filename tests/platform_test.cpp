/*
 * Checks the text, number and file layer against the exact messages and bytes a user would meet.
 * Error numbers become message texts, and most file tests compare those texts, so one wrong
 * mapping shows up in many places. Readers and writers are opened on scratch folders while locks,
 * permissions, full disks, signals or links get in the way. A refused or broken write must leave
 * the old file whole and no temporary file beside it. Cases that change limits, signal handling or
 * the user run apart from the test process, and the platform branches hold what only one system
 * can show.
 */
#include "platform/convert.h"
#include "platform/dialogs.h"
#include "platform/errors.h"
#include "platform/syserror.h"
#include "platform/textfile.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <cstring>
#ifdef _WIN32
#include "platform/win32_text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <csignal>
#endif

using namespace veltris;
using namespace testing_support;

namespace {

// Read-only or writable again, as the file manager sets it (on Windows the
// read-only attribute); a missing file stays missing.
void SetReadOnly(const std::string& path, bool on)
{
    // The error_code overload reports failure instead of throwing, and the code is dropped, so the
    // call may be made before the file exists.
    std::error_code missing;
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(on ? 0444 : 0644), missing);
}

} // namespace

// A stop is added after a letter, a digit or a colon. Closing brackets, exclamation marks, blanks
// and an existing stop leave the text alone, and an empty text stays empty.
TEST(ReportText, FullStopRule)
{
    struct Case { std::string in, out; } cases[] = {
        {"File not found", "File not found."},
        {"I/O error 32", "I/O error 32."},
        {"Unable to open com port (win error code: 2)", "Unable to open com port (win error code: 2)"},
        {"Communication failure with scale!", "Communication failure with scale!"},
        {"ends in blank ", "ends in blank "},
        {"done.", "done."},
        {"ratio:", "ratio:."},
        {"", ""},
        {"'x' is not a valid integer value", "'x' is not a valid integer value."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReportText(c.in), c.out) << c.in;
}

// Numbers without a text of their own fall back to "I/O error N", the form the file tests below
// look for. The explicit lengths in the NUL case are needed because a string built from a bare
// literal stops at the first NUL: 7 bytes of input, two quotes and 29 characters of wording make
// 38.
TEST(ErrorTexts, InOutAndComPort)
{
    EXPECT_EQ(EInOutError(2).Message(), "File not found");
    EXPECT_EQ(EInOutError(3).Message(), "Invalid filename");
    EXPECT_EQ(EInOutError(4).Message(), "Too many open files");
    EXPECT_EQ(EInOutError(5).Message(), "File access denied");
    EXPECT_EQ(EInOutError(32).Message(), "I/O error 32");
    EXPECT_EQ(EConvertError("7 ").Message(), "'7 ' is not a valid integer value");
    // A quoted line keeps every byte, NUL included (found by fuzzing).
    EXPECT_EQ(EConvertError(std::string(" -21\xff\0\xff", 7)).Message(),
              std::string("' -21\xff\0\xff' is not a valid integer value", 38));
    // The number in brackets is the system's own code, passed through as given; the first argument
    // only chooses the wording.
    EXPECT_EQ(EComPort(ComErrorCode::OpenPort, 5).Message(), "Unable to open com port (win error code: 5)");
    EXPECT_EQ(EComPort(ComErrorCode::SetState, 87).Message(), "SetCommState function failed (win error code: 87)");
    EXPECT_EQ(EComPort(ComErrorCode::SetTimeouts, 1).Message(), "SetCommTimeouts failed (win error code: 1)");
}

#ifndef _WIN32
TEST(SystemErrorNumbers, MapErrnoToUserNumbers)
{
    // Several errno values share one user number: a full disk and a used-up quota both give 112,
    // and a read-only file system reads like a refused permission.
    struct Case { int e, win; } cases[] = {
        {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5}, {EPERM, 5},
        {EROFS, 5}, {EISDIR, 5}, {ENOSPC, 112}, {EDQUOT, 112}, {EINVAL, 87},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WinErrorFromErrno(c.e), c.win) << c.e;
    // On Linux EIO is itself 5, so an errno handed on unmapped would turn into "File access
    // denied".
    EXPECT_NE(WinErrorFromErrno(EIO), 5) << "an I/O failure must not read as access denied";
}
#endif

TEST(StrToInt, AcceptsTheNumberForms)
{
    // Decimal text must fit a signed 32-bit value, while hex after $ may use all 32 bits and
    // wraps: $FFFFFFFF is -1. The limit is on the value and not on the digit count, so the nine
    // digits of $000000010 still give 16.
    struct Case { std::string text; int32_t value; } cases[] = {
        {"7", 7}, {"   7", 7}, {"+7", 7}, {"-7", -7}, {"0007", 7}, {"$7", 7}, {"$D", 13},
        {"$d", 13}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {"$FFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"$000000010", 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
}

TEST(StrToInt, RejectsEverythingElseQuotingTheText)
{
    // Leading blanks are accepted, but not a tab, a trailing blank or a sign before $. $100000000
    // needs 33 bits, one more than fits.
    const char* bad[] = {"", " ", "7 ", "\t7", "x", "+", "-", "$", "$G", "2147483648",
                         "-2147483649", "$100000000", "1\n2", "7\x1a", "+-7", "-$7", "0x7", "1e3"};
    for (const char* text : bad)
        EXPECT_EQ(ErrorText([&] { StrToInt(text); }), std::string("'") + text + "' is not a valid integer value")
            << text;
}

TEST(TextFileReader, LineRules)
{
    // CR ends a line and takes a directly following LF with it; an LF alone is content. So
    // "a\r\r\nb" is "a", an empty line and "b". Byte 0x1A ends the text even in mid-line, and a
    // final line end adds no empty line. The split literals keep the hex escape from swallowing
    // the letters after it, as "\x1aef" would be read as one escape.
    struct Case { std::string bytes; std::vector<std::string> lines; } cases[] = {
        {"", {}},
        {"a\r\nb", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\n\r\n", {"a", ""}},
        {"a\rb\r", {"a", "b"}},
        {"a\nb\nc\n", {"a\nb\nc\n"}},
        {"a\r\r\nb", {"a", "", "b"}},
        {"a\r\nb\r\ncd\x1a" "ef\r\ng\r\n", {"a", "b", "cd"}},
        {"\x1a" "abc", {}},
        {std::string("x\0y\r\n", 5), {std::string("x\0y", 3)}},
        {"\xff\x80\r\n", {"\xff\x80"}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        WriteAll(dir.File("t.txt"), c.bytes);
        // The reader lives only for one round, so it has let go of t.txt before the next case
        // rewrites it.
        TextFileReader reader(dir.File("t.txt"));
        std::vector<std::string> lines;
        // AtEnd has to be asked first, since an empty string from ReadLine may be a real empty
        // line or the end.
        while (!reader.AtEnd())
            lines.push_back(reader.ReadLine());
        EXPECT_EQ(lines, c.lines) << c.bytes;
        EXPECT_EQ(reader.ReadLine(), "") << "reading past the end gives an empty line";
    }
}

TEST(TextFileReader, LinesLongerThanTheBufferAndLineEndsAcrossIt)
{
    TempDir dir;
    // At 200000 bytes the line spans more than three 64 KiB chunks. The letters set at every
    // seventh place make a lost, doubled or swapped chunk show up, which a run of one letter would
    // hide.
    std::string longLine(200000, 'w');
    for (size_t i = 0; i < longLine.size(); i += 7)
        longLine[i] = static_cast<char>('a' + i % 26);
    // Put a CR LF exactly across the reader's 64 KiB chunk boundary.
    std::string first(65535, 'q');
    // The 65535 bytes of the first line put CR at offset 65535, the last byte of the first chunk,
    // and LF at 65536, the first of the next. A reader that forgot the CR between chunks would
    // start the second line with a stray LF.
    WriteAll(dir.File("t.txt"), first + "\r\n" + longLine + "\r\nend");
    TextFileReader reader(dir.File("t.txt"));
    EXPECT_EQ(reader.ReadLine(), first);
    EXPECT_EQ(reader.ReadLine(), longLine);
    EXPECT_EQ(reader.ReadLine(), "end");
    EXPECT_TRUE(reader.AtEnd());
}

TEST(TextFileReader, LinesInPieces)
{
    TempDir dir;
    WriteAll(dir.File("t.txt"), "abcdef\r\ngh\rijkl\x1amn");
    TextFileReader reader(dir.File("t.txt"));
    std::vector<std::pair<std::string, bool>> pieces;
    while (!reader.AtEnd()) {
        std::string piece;
        // The result tells whether the line ended with this piece. With a limit of 4, "abcdef"
        // comes as "abcd" (false) and "ef" (true). "ijkl" fills the limit exactly but is followed
        // by 0x1A, so it counts as ended and no empty piece follows; "mn" is never delivered.
        bool ended = reader.ReadLinePiece(piece, 4);
        pieces.emplace_back(piece, ended);
    }
    const std::vector<std::pair<std::string, bool>> expected = {
        {"abcd", false}, {"ef", true}, {"gh", true}, {"ijkl", true}};
    EXPECT_EQ(pieces, expected);
}

TEST(TextFileReader, OpenErrors)
{
    // The constructor does the opening, so building a reader is enough to get the error. A missing
    // file and a missing folder have different texts, and a folder given as the file is refused as
    // access.
    TempDir dir;
    EXPECT_EQ(ErrorText([&] { TextFileReader r(dir.File("missing.txt")); }), "File not found");
    EXPECT_EQ(ErrorText([&] { TextFileReader r(dir.File("nofolder/x.txt")); }), "Invalid filename");
    EXPECT_EQ(ErrorText([&] { TextFileReader r(dir.Path()); }), "File access denied");
    WriteAll(dir.File("locked.txt"), "1\r\n");
    {
        // The flag set to true holds the file as a writer would, which shuts readers out; with
        // false it is held as by a reader, and a second reader gets in. The braces release one
        // lock before the next is taken.
        LockHolder writer(dir.File("locked.txt"), true);
        EXPECT_EQ(ErrorText([&] { TextFileReader r(dir.File("locked.txt")); }), "I/O error 32");
    }
    {
        LockHolder reader(dir.File("locked.txt"), false);
        EXPECT_EQ(ErrorText([&] { TextFileReader r(dir.File("locked.txt")); }), "") << "others may read";
    }
#ifndef _WIN32
    WriteAll(dir.File("secret.txt"), "1\r\n");
    // Mode bits do not stop root, so the attempt has to be made as another user. The text is
    // compared inside the lambda, and only 0 or 1 comes back.
    chmod(dir.File("secret.txt").c_str(), 0600);
    EXPECT_EQ(RunAsNobody([&] {
                  return ErrorText([&] { TextFileReader r(dir.File("secret.txt")); }) == "File access denied" ? 0 : 1;
              }),
              0);
#endif
}

#ifndef _WIN32
TEST(TextFileWriter, WritesCrLfLinesAndKeepsPermissions)
{
    TempDir dir;
    // The old content is longer than the new, so a write that failed to shorten the file would
    // leave a visible tail.
    WriteAll(dir.File("out.txt"), "old content that is longer\r\n");
    chmod(dir.File("out.txt").c_str(), 0640);
    {
        TextFileWriter w(dir.File("out.txt"));
        w.WriteLine("a");
        w.Write("b");
        // Write adds no line end, so the empty WriteLine is what closes the line begun with "b".
        w.WriteLine("");
        w.Close();
    }
    EXPECT_EQ(ReadAll(dir.File("out.txt")), "a\r\nb\r\n");
    struct stat st {};
    stat(dir.File("out.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // grep exits with non-zero when no name contains "part", so a non-zero status is the good
    // result here.
    EXPECT_EQ(system(("ls -A " + dir.Path() + " | grep -c part > /dev/null").c_str()) != 0, true)
        << "no temporary file is left behind";
}
#endif

TEST(TextFileWriter, FailuresLeaveTheOldFileAsItWas)
{
    TempDir dir;
    const std::string old = "1\r\n7\r\n1\r\n4\r\n1\r\n";
    auto target = dir.File("s.txt");
    // Write access comes back first, because an earlier step may have left the file read-only and
    // it could then not be refilled.
    auto reset = [&] {
        SetReadOnly(target, false);
        WriteAll(target, old);
    };
    // Opening, writing and closing sit in one lambda, so the test holds whichever of the three
    // steps reports the failure.
    auto write = [&](const std::string& path) {
        TextFileWriter w(path);
        w.WriteLine("new");
        w.Close();
    };

    reset();
    SetReadOnly(target, true);
    // Root could write in spite of mode 0444, so the refusal has to come from the writer looking
    // at the mode itself.
    EXPECT_EQ(ErrorText([&] { write(target); }), "File access denied") << "read-only, even for root";
    EXPECT_EQ(ReadAll(target), old);

    reset();
    {
        // A writer is stopped even by a holder that only reads, where a second reader would be let
        // in.
        LockHolder other(target, false);
        EXPECT_EQ(ErrorText([&] { write(target); }), "I/O error 32");
    }
    {
        LockHolder other(target, true);
        EXPECT_EQ(ErrorText([&] { write(target); }), "I/O error 32");
    }
    EXPECT_EQ(ReadAll(target), old);

    EXPECT_EQ(ErrorText([&] { write(dir.File("missing/s.txt")); }), "Invalid filename");
    std::filesystem::create_directory(dir.File("folder"));
    EXPECT_EQ(ErrorText([&] { write(dir.File("folder")); }), "File access denied");
#ifndef _WIN32

    // A new file in a folder this user cannot write, and a file of another
    // owner. (A file they may write in such a folder is written in place:
    // file_writer_test.)
    mkdir(dir.File("ro").c_str(), 0755);
    EXPECT_EQ(RunAsNobody([&] { return ErrorText([&] { write(dir.File("ro/s.txt")); }) == "File access denied" ? 0 : 1; }), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("ro/s.txt")));
    // The file is back at 0644, writable for its owner, so the refusal that follows comes from the
    // other user's missing rights and not from the read-only rule.
    reset();
    EXPECT_EQ(RunAsNobody([&] { return ErrorText([&] { write(target); }) == "File access denied" ? 0 : 1; }), 0);
    EXPECT_EQ(ReadAll(target), old);
#endif
}

#ifndef _WIN32
TEST(TextFileWriter, FullDiskLeavesTheOldFileWhole)
{
    TempDir dir;
    auto mnt = dir.File("small");
    mkdir(mnt.c_str(), 0755);
    // Mounting needs privileges the test run may not have; then the test is skipped, not failed.
    if (system(("mount -t tmpfs -o size=16k tmpfs " + mnt + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const std::string old = "1\r\n7\r\n1\r\n4\r\n1\r\n";
    WriteAll(mnt + "/s.txt", old);
    std::string text = ErrorText([&] {
        TextFileWriter w(mnt + "/s.txt");
        // 64 KiB cannot fit into 16 KiB, whatever the old file takes up. Close belongs inside the
        // lambda too, as buffered data may fail only there.
        w.Write(std::string(64 * 1024, 'x'));
        w.Close();
    });
    // Content and listing are collected before the unmount, which takes the files with it; the
    // checks on them can wait until the mount is gone.
    std::string after = ReadAll(mnt + "/s.txt");
    std::string listing;
    if (FILE* p = popen(("ls -A " + mnt).c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            listing += buf;
        pclose(p);
    }
    if (system(("umount " + mnt).c_str()) != 0) {
    }
    EXPECT_EQ(text, "I/O error 112");
    EXPECT_EQ(after, old);
    EXPECT_EQ(listing, "s.txt\n") << "the temporary file is removed";
}

TEST(TextFileWriter, DeviceWriteFailureIsReported)
{
    // Over the size limit a write fails part way (EFBIG), like a failing disk.
    TempDir dir;
    auto target = dir.File("s.txt");
    WriteAll(target, "keep\r\n");
    // The size limit and the ignored signal hold for a whole process, so they are set in a child
    // and cannot spoil later tests.
    EXPECT_EQ(RunInChild([&] {
                  // By default SIGXFSZ ends the process at the limit. Ignored, it lets the write
                  // call return EFBIG, which the writer can then report.
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit lim{1000, 1000};
                  setrlimit(RLIMIT_FSIZE, &lim);
                  auto text = ErrorText([&] {
                      TextFileWriter w(target);
                      w.Write(std::string(200000, 'x'));
                      w.Close();
                  });
                  return text == "I/O error 223" ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ReadAll(target), "keep\r\n");
}

// Only regular files are text files, read up to the size they had when
// opened: a FIFO, an endless device or a growing file neither hangs nor
// exhausts the program.
TEST(TextFiles, SpecialAndGrowingFiles)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
    // The link to /dev/zero is judged by what it leads to, so a check of the link alone would not
    // do.
    for (const std::string& path : {dir.File("fifo"), std::string("/dev/zero"), dir.File("zero")}) {
        EXPECT_EQ(ErrorText([&] { TextFileReader r(path); }), "File access denied") << path;
    }
    // No write is attempted: the constructor itself must refuse, as opening a FIFO for writing can
    // block until somebody reads.
    EXPECT_EQ(ErrorText([&] { TextFileWriter w(dir.File("fifo")); }), "File access denied");

    WriteAll(dir.File("growing.txt"), "a\r\n");
    TextFileReader r(dir.File("growing.txt"));
    {
        // The file is 3 bytes long when the reader opens it; 600 more are then appended through a
        // plain descriptor that asks for no lock. The reader must stop after the first 3.
        int fd = open(dir.File("growing.txt").c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(write(fd, "more\r\n", 6), 6);
        close(fd);
    }
    EXPECT_EQ(r.ReadLine(), "a");
    EXPECT_TRUE(r.AtEnd()) << "what was added after the open is not read";
}

TEST(TextFiles, LocksTakenWithFlockAloneAreHonoured)
{
    TempDir dir;
    const std::string path = dir.File("s.txt");
    WriteAll(path, "1\r\n");
    auto write = [&] {
        TextFileWriter w(path);
        w.WriteLine("2");
        w.Close();
    };
    {
        // On Linux flock locks and fcntl locks do not see each other, so a program that tests for
        // one kind alone would miss this holder.
        LockHolder other(path, true, LockHolder::Kind::Flock);
        EXPECT_EQ(ErrorText([&] { TextFileReader r(path); }), "I/O error 32");
        EXPECT_EQ(ErrorText(write), "I/O error 32");
    }
    {
        LockHolder other(path, false, LockHolder::Kind::Flock);
        EXPECT_EQ(ErrorText([&] { TextFileReader r(path); }), "") << "others may read";
        EXPECT_EQ(ErrorText(write), "I/O error 32");
    }
    EXPECT_EQ(ReadAll(path), "1\r\n");
    // With the locks gone the same lambda succeeds, which shows that the refusals above came from
    // the locks.
    EXPECT_EQ(ErrorText(write), "");
}

TEST(TextFileWriter, ASymbolicLinkIsWrittenThrough)
{
    TempDir dir;
    mkdir(dir.File("shared").c_str(), 0755);
    WriteAll(dir.File("shared/setuprs232.txt"), "1\r\n");
    // A relative link counts from the folder it lies in, not from the current one. The second link
    // is absolute and its target does not exist yet, so the writer has to create the file behind
    // it.
    ASSERT_EQ(symlink("shared/setuprs232.txt", dir.File("setuprs232.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("shared/new.txt").c_str(), dir.File("dangling.txt").c_str()), 0);
    for (const char* name : {"setuprs232.txt", "dangling.txt"}) {
        TextFileWriter w(dir.File(name));
        w.WriteLine("3");
        w.Close();
        struct stat st {};
        // lstat looks at the link itself. A writer that renamed its temporary file over the link's
        // name would leave a regular file here.
        ASSERT_EQ(lstat(dir.File(name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name << ": the link stays";
    }
    EXPECT_EQ(ReadAll(dir.File("shared/setuprs232.txt")), "3\r\n") << "the file behind the link is updated";
    EXPECT_EQ(ReadAll(dir.File("shared/new.txt")), "3\r\n");
}

// A signal that ends the program in the middle of a large write (a logout, a
// shutdown, Ctrl+\ in the terminal, kill -ABRT) leaves the old file as it was
// and no file of the write behind, whether the file system offers unnamed
// files or not.
TEST(TextFileWriter, ASignalDuringALargeWriteLeavesNothingBehind)
{
    for (bool namedOnly : {false, true})
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGXCPU, SIGABRT}) {
            // A fresh folder for each of the 14 rounds keeps a leftover from one signal out of the
            // next listing.
            TempDir dir;
            WriteAll(dir.File("log.txt"), "old\r\n");
            const pid_t child = StartEndlessWrite(dir.File("log.txt"), [namedOnly] {
                rlimit noCore{0, 0}; // SIGQUIT and SIGABRT would leave a core file
                setrlimit(RLIMIT_CORE, &noCore);
                InstallTemporaryFileCleanup();
                // An unnamed temporary file vanishes with the process, but a named one stays until
                // something removes it, so only this mode shows that the cleanup on a signal
                // works.
                UseNamedTemporaryFilesOnly(namedOnly);
            });
            kill(child, sig);
            int status = 0;
            waitpid(child, &status, 0);
            const std::string what = std::string(strsignal(sig)) + (namedOnly ? ", named" : ", unnamed") + " temporary file";
            // The parent must see death by that very signal. Cleaning up and then leaving through
            // a normal exit would not pass.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << what << ": ended by the signal, at once";
            EXPECT_EQ(ReadAll(dir.File("log.txt")), "old\r\n") << what;
            std::string listing;
            for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
                listing += e.path().filename().string() + " ";
            EXPECT_EQ(listing, "log.txt ") << what;
        }
    // A signal ignored when the program starts (nohup) stays ignored.
    EXPECT_EQ(RunInChild([] {
                  // The signal is ignored before the cleanup is installed, the order nohup
                  // produces. Replacing that setting would let the raise end the child before it
                  // returns 0.
                  signal(SIGHUP, SIG_IGN);
                  InstallTemporaryFileCleanup();
                  raise(SIGHUP);
                  return 0;
              }),
              0);
}
#endif

#ifdef _WIN32
// Windows keeps the old file's attributes across a replacement (ReplaceFileW);
// the temporary's own (hidden, temporary) never reach the file.
TEST(TextFileWriter, WritesCrLfLinesAndKeepsAttributes)
{
    TempDir dir;
    // The comparison covers these three bits only; the archive bit in the cases is left out of it.
    const DWORD shown = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_SYSTEM;
    struct Case { const char* name; DWORD attributes; } cases[] = {
        {"new.txt", 0}, // no old file
        {"plain.txt", FILE_ATTRIBUTE_ARCHIVE},
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const auto& c : cases) {
        const std::wstring path = veltris::Widen(dir.File(c.name));
        // Zero attributes stand for the case without an old file, so nothing is created and the
        // writer makes the file itself.
        if (c.attributes) {
            WriteAll(dir.File(c.name), "old content that is longer\r\n");
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), c.attributes));
        }
        TextFileWriter w(dir.File(c.name));
        w.WriteLine("a");
        w.Write("b");
        w.WriteLine("");
        w.Close();
        EXPECT_EQ(ReadAll(dir.File(c.name)), "a\r\nb\r\n") << c.name;
        EXPECT_EQ(GetFileAttributesW(path.c_str()) & shown, c.attributes & shown) << c.name;
    }
    // The count of 3 is one file per case; a leftover temporary file would raise it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3)
        << "no temporary file is left behind";
}

// Another program's handle decides by its sharing: one that writes, or that
// lets nobody else read, keeps both out (32); one that reads and lets others
// read keeps only writers out.
TEST(TextFiles, AnotherProgramsHandleAndItsSharing)
{
    TempDir dir;
    const std::string path = dir.File("s.txt");
    WriteAll(path, "1\r\n");
    struct Case { const char* what; DWORD access, share; const char* readError; } cases[] = {
        {"writing, others may read", GENERIC_WRITE, FILE_SHARE_READ, "I/O error 32"},
        {"reading, others may read", GENERIC_READ, FILE_SHARE_READ, ""},
        {"reading, nobody else may", GENERIC_READ, 0, "I/O error 32"},
    };
    for (const auto& c : cases) {
        // Access is what the other program does, share is what it allows others. The handle is
        // closed at the end of the round, or it would decide the next case as well.
        HANDLE other = CreateFileW(veltris::Widen(path).c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(other, INVALID_HANDLE_VALUE) << c.what;
        EXPECT_EQ(ErrorText([&] { TextFileReader r(path); }), c.readError) << c.what;
        EXPECT_EQ(ErrorText([&] {
                      TextFileWriter w(path);
                      w.WriteLine("2");
                      w.Close();
                  }),
                  "I/O error 32")
            << c.what;
        CloseHandle(other);
    }
    EXPECT_EQ(ReadAll(path), "1\r\n");
}

// While a file is being written others may read the old one; the new one
// takes its place once they let go (waited for up to a second), else the
// write fails with 32 and the old file stays byte for byte. A writer given
// up leaves nothing behind.
TEST(TextFileWriter, AReaderMayReadWhileTheFileIsWritten)
{
    TempDir dir;
    const std::string path = dir.File("weights.txt");
    const std::string old = "old\r\n12.5 kg\r\n";
    WriteAll(path, old);
    {
        // This writer goes out of scope without Close, so its 200000 bytes must never reach the
        // file.
        TextFileWriter w(path);
        w.Write(std::string(200000, 'x'));
    }
    {
        TextFileWriter w(path);
        w.WriteLine("new");
        // The reader opens while the write is under way and still sees the old text. It lives in
        // the same thread as Close and cannot let go during the wait, so the replacement runs out
        // of time and fails.
        TextFileReader r(path);
        EXPECT_EQ(r.ReadLine(), "old");
        EXPECT_EQ(ErrorText([&] { w.Close(); }), "I/O error 32");
    }
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "nothing else left";
    {
        TextFileWriter w(path);
        w.WriteLine("new");
        // This holder lets go by itself while Close is waiting, so here the replacement goes
        // through.
        LockHolder reader(path, false, LockHolder::Kind::OpenFileDescription, 300);
        EXPECT_EQ(ErrorText([&] { w.Close(); }), "");
    }
    EXPECT_EQ(ReadAll(path), "new\r\n");
}

// Names Windows takes for devices are refused before anything is opened.
TEST(TextFiles, DeviceNamesAreRefused)
{
    TempDir dir;
    // A folder in front does not turn such a name into an ordinary file, so the full path under
    // the scratch folder is refused like the bare device path.
    for (const std::string& path : {dir.File("NUL"), dir.File("CON"), dir.File("COM1"), std::string("\\\\.\\NUL")}) {
        EXPECT_EQ(ErrorText([&] { TextFileReader r(path); }), "File access denied") << path;
        EXPECT_EQ(ErrorText([&] { TextFileWriter w(path); }), "File access denied") << path;
    }
}
#endif

// A box's text is cut to what fits a screen, with an ellipsis, and a long run
// without blanks gets places to break; a short text is shown as it is.
TEST(MessageBoxText, FitsTheScreen)
{
    EXPECT_EQ(ShownText(QStringLiteral("File not found.")), QStringLiteral("File not found."));
    // An invalid number is quoted whole in its message, so a damaged file can produce a text like
    // this one with 1048576 digits.
    const QString junk = QStringLiteral("'") + QString(1 << 20, QLatin1Char('7')) + QStringLiteral("' is not a valid integer value.");
    const QString shown = ShownText(junk);
    EXPECT_LE(shown.size(), 620);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    qsizetype run = 0, longest = 0;
    for (QChar c : shown) {
        // A blank or a zero-width space (U+200B) is a place to break and sets the count back to 0.
        // With a break after 60 digits the run goes 60, 0, 1, and the longest stays at 60, the
        // most allowed below.
        run = (c.isSpace() || c == QChar(0x200B)) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    EXPECT_LE(longest, 60);
}
