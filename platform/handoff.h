// Synchronous hand-off of work from a worker thread to the user-interface
// thread. The worker blocks until the UI thread has run the job. The UI thread
// runs jobs from its event loop (and so inside modal boxes and dialogs) and
// while it waits for the worker to finish; never otherwise, so a UI thread that
// is busy in a blocking call simply leaves the worker waiting.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

namespace veltris {

class SyncHandoff : public QObject {
public:
    SyncHandoff();
    ~SyncHandoff() override;

    // Worker thread: runs `job` on the UI thread and returns when it has run.
    void Run(const std::function<void()>& job);
    // Worker thread: the last call before the worker ends.
    void WorkerFinished();

    // UI thread: forget an earlier worker's end before starting a new one.
    // Called before the worker starts.
    void Reset();
    // UI thread: wait until the worker has finished, running the jobs it
    // hands over meanwhile.
    void WaitForWorker();
    // UI thread: run the pending job, if any.
    void Drain();
    // UI thread: while held, the event loop runs no job (a job handed over
    // waits, and its worker with it); released, a waiting job runs from the
    // event loop. Waiting for the worker runs jobs all the same.
    void Hold(bool held);

private:
    // The worker wakes the UI thread for a job.
    void wakeUiThread();
    // The UI thread was woken: runs the job, or keeps it for the release.
    void woken()
    {
        if (held_)
            wakeWhenReleased_ = true;
        else
            Drain();
    }

    // Wakes the UI thread: any event it receives runs the pending job. It
    // never looks at the event itself, which the worker made.
    class Waker : public QObject {
    public:
        explicit Waker(SyncHandoff* owner) : owner_(owner) {}
        bool event(QEvent*) override
        {
            owner_->woken();
            return true;
        }

    private:
        SyncHandoff* owner_;
    };

    struct Job {
        const std::function<void()>* fn;
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    Job* pending_ = nullptr;
    bool finished_ = true;
    bool held_ = false;
    bool wakeWhenReleased_ = false;
    Waker waker_{this};
#ifndef _WIN32
    // Where a descriptor can be watched by the event loop, the worker wakes
    // the UI thread through one of its own instead of a posted event. A job
    // run from a posted event that posts one itself (the transcript's repaint
    // does, every hand-off) makes the event loop wake itself once more as it
    // leaves; run from the descriptor's watch, it does not: one system call
    // fewer per hand-off on a line that streams all day.
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> wakeWatch_;
#endif
};

} // namespace veltris
