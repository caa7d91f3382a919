// Synchronous hand-off of work from a worker thread to the user-interface
// thread. The worker blocks until the UI thread has run the job. The UI thread
// runs jobs from its event loop (and so inside modal boxes and dialogs) and
// while it waits for the worker to finish; never otherwise, so a UI thread that
// is busy in a blocking call simply leaves the worker waiting.
#pragma once

#include <QObject>

#include <condition_variable>
#include <functional>
#include <mutex>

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
    // Wakes the UI thread: any event it receives runs the pending job. It
    // never looks at the event itself, which the worker made.
    class Waker : public QObject {
    public:
        explicit Waker(SyncHandoff* owner) : owner_(owner) {}
        bool event(QEvent*) override
        {
            if (owner_->held_)
                owner_->wakeWhenReleased_ = true;
            else
                owner_->Drain();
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
};

} // namespace veltris
