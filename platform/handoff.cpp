#include "platform/handoff.h"

#include <QCoreApplication>
#include <QEvent>

namespace veltris {

namespace {
const QEvent::Type kHandoffEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

SyncHandoff::SyncHandoff() = default;
SyncHandoff::~SyncHandoff() = default;

void SyncHandoff::Run(const std::function<void()>& fn)
{
    Job job{&fn};
    std::unique_lock lock(mutex_);
    pending_ = &job;
    // Made under the lock, so that the UI thread, which takes the lock before
    // the event is gone, sees it complete.
    auto* wake = new QEvent(kHandoffEvent);
    cv_.notify_all(); // a UI thread waiting for the worker takes it from here
    lock.unlock();
    QCoreApplication::postEvent(&waker_, wake);
    lock.lock();
    cv_.wait(lock, [&] { return job.done; });
}

void SyncHandoff::WorkerFinished()
{
    std::lock_guard lock(mutex_);
    finished_ = true;
    cv_.notify_all();
}

void SyncHandoff::Reset()
{
    std::lock_guard lock(mutex_);
    finished_ = false;
}

void SyncHandoff::Drain()
{
    std::unique_lock lock(mutex_);
    Job* job = pending_;
    if (!job)
        return;
    pending_ = nullptr;
    lock.unlock();
    try {
        (*job->fn)();
    } catch (...) {
        // Jobs handle their own failures; nothing may cross back into the
        // event loop or leave the worker waiting.
    }
    lock.lock();
    job->done = true;
    // The worker is woken after the lock is let go: woken under it, it
    // would wake only to wait for the lock, a second switch per hand-off.
    lock.unlock();
    cv_.notify_all();
}

void SyncHandoff::Hold(bool held)
{
    held_ = held;
    if (!held && wakeWhenReleased_) {
        wakeWhenReleased_ = false;
        QCoreApplication::postEvent(&waker_, new QEvent(kHandoffEvent));
    }
}

void SyncHandoff::WaitForWorker()
{
    std::unique_lock lock(mutex_);
    while (!finished_) {
        if (pending_) {
            lock.unlock();
            Drain();
            lock.lock();
            continue;
        }
        cv_.wait(lock);
    }
}


} // namespace veltris
