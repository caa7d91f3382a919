// One file the recorder appends to (the journal, the log, the weighings
// file), written on a thread of its own so that whoever hands it bytes never
// waits for the disk, nor for another of the files.
//
// Each has a pending buffer the bytes are copied into (under a lock held for
// no more than the copy), a writer that writes them at once and puts them on
// the disk (fdatasync, on Windows FlushFileBuffers) within half a second, a
// limit: so far behind (a stalled disk, a pipe's reader that stopped
// reading) it gives up rather than hold more, and a failure said once, after
// which the file is given up and the program goes on without it.
//
// A file of records (the weighings file) is written a record whole or not at
// all: each write of a plain file is made under a lock that another program
// appending to the same file takes too, starts with the header when the file
// is empty and with a line end when the file's last record was cut off, and
// a write that stops short (a full disk) is cut back to its last whole
// record. Into a pipe it is written in pieces the pipe takes whole.
//
// A file that follows its name (the log, the weighings file) is checked
// before each write: when the file at its name is no longer the one open
// (removed, or replaced by a spreadsheet that saves a copy and renames it
// over the file), the writing goes on at the name, appending, and is said
// once.
#pragma once

#include "platform/journal_os.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace veltris {

class Appender : public std::enable_shared_from_this<Appender> {
public:
    using Report = std::function<void(const std::string& text)>;
    struct Texts {
        // The file that failed: "The log file P cannot be " + what + " (" + why + ")" + gaveUp.
        std::string cannot;
        std::string gaveUp;
        // The file fell the limit behind: said instead.
        std::string behind;
        // The file at the name was not the one written: said once.
        std::string followed;
    };
    struct Options {
        const char* thread = "veltris-writer";
        std::string path;
        journal_os::Handle file = journal_os::kNone; // open, taken over
        size_t mostBehind = size_t(64) << 20;
        // Records end in '\n' and are written whole (see above); the header
        // goes first into an empty file.
        bool records = false;
        std::string header;
        bool followsPath = false;
        // The file stays open when it fails (the journal keeps its lock and
        // is still emptied); else it is closed.
        bool keepOnFailure = false;
        // Made of each batch on the writer's thread before it is written:
        // the journal keeps the bytes the transcript keeps.
        std::function<std::string_view(std::string_view batch, std::string& scratch)> shape;
        // Run on the writer's thread when an ending signal asks for a flush,
        // before the bytes are taken: what must still be handed over is.
        std::function<void()> beforeEndingFlush;
        Texts texts;
    };

    Appender(Options options, Report report);
    ~Appender();
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    void Start();
    // Bytes to append. Never waits for the disk. False once given up.
    bool Take(std::string_view bytes);
    // What was taken and is not written yet is dropped, and the file is
    // emptied before what comes next is written.
    void Empty();
    // Waits until everything taken so far is written and flushed: a plain
    // file for as long as that takes, a pipe or a terminal up to `ms`.
    void Drain(int ms);
    // The end: everything taken written and flushed (a pipe or a terminal
    // waited for `ms`), then the file closed, or removed with `remove`;
    // nothing more is said. The thread is left to end on its own when the
    // system holds it in a write to a pipe.
    void Stop(int ms, bool remove = false);
    bool GivenUp() const;
    // The file opened was plain: the end waits for all of it.
    bool WaitsWhole() const { return waitsWhole_; }

    // The ending signal's side, async-signal-safe: asks the writer to write
    // and flush everything taken, and waits for its answer up to `ms`.
    void AskEndingFlush();
    void WaitEndingFlush(int ms);

private:
    void run();
    void tell(const std::string& text);
    void fail(const std::string& what, int err);
    void follow();
    void followed(journal_os::Handle file, bool other);
    int write(std::string_view bytes);
    int writeRecords(std::string_view bytes);

    Options o_;
    const Report report_;
    journal_os::Handle file_;
    journal_os::Handle wake_ = journal_os::kNone;
    journal_os::Handle cancel_ = journal_os::kNone; // woken: the write waiting on a reader is given up
    journal_os::Handle ack_ = journal_os::kNone;    // the answer to an ending signal
    bool plain_ = true;          // the writer's: the file open now
    bool waitsWhole_ = true;     // the file opened was plain: the end waits for all of it
    bool writable_ = true; // the writer's: false once the file failed
    bool followTold_ = false;
    bool letGo_ = false;    // closed while idle, to be opened again at the name (see kLetGoWhenIdle)
    std::string identity_;  // of the file last open at the name
    uint64_t leftAt_ = 0;   // its size when it was let go
    bool headerDone_ = false; // into a pipe or a terminal: once
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable drained_;
    std::string pending_;
    uint64_t takenTotal_ = 0; // bytes taken, and bytes written and flushed
    uint64_t doneTotal_ = 0;
    bool emptyWanted_ = false;
    // Flushes asked for (Drain) and done.
    uint64_t flushWanted_ = 0;
    uint64_t flushDone_ = 0;
    // The writer has just written and takes what comes next on its own a
    // moment later: whoever hands bytes need not wake it every time.
    bool resting_ = false;
    bool over_ = false; // given up, or failed
    bool stop_ = false;
    bool silent_ = false; // the recorder has gone: nothing more is said
    bool ended_ = false;
    bool remove_ = false; // the end removes the file (the journal's normal end)
    std::atomic<bool> endingFlush_{false};
};

} // namespace veltris
