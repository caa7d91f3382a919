#include "platform/handoff.h"

#include <QCoreApplication>
#include <QEvent>

#ifndef _WIN32
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace veltris {

namespace {
const QEvent::Type kHandoffEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

SyncHandoff::SyncHandoff() = default;

SyncHandoff::~SyncHandoff()
{
#ifndef _WIN32
    wakeWatch_.reset();
    if (wakeFd_ >= 0)
        close(wakeFd_);
#endif
}

void SyncHandoff::wakeUiThread()
{
#ifndef _WIN32
    if (wakeFd_ >= 0) {
        eventfd_write(wakeFd_, 1);
        return;
    }
#endif
    QCoreApplication::postEvent(&waker_, new QEvent(kHandoffEvent));
}

void SyncHandoff::Run(const std::function<void()>& fn)
{
    Job job{&fn};
    std::unique_lock lock(mutex_);
    pending_ = &job;
    cv_.notify_all(); // a UI thread waiting for the worker takes it from here
    lock.unlock();
    wakeUiThread();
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
#ifndef _WIN32
    // Made on the UI thread, whose event loop watches it; without an event
    // loop (or a descriptor) the posted event serves.
    if (wakeFd_ < 0 && QCoreApplication::instance()) {
        wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wakeFd_ >= 0) {
            wakeWatch_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
            QObject::connect(wakeWatch_.get(), &QSocketNotifier::activated, this, [this] {
                eventfd_t count;
                eventfd_read(wakeFd_, &count);
                woken();
            });
        }
    }
#endif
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
        wakeUiThread();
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
