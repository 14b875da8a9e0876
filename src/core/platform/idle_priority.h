#pragma once

#include <QtConcurrent/QtConcurrentRun>

#include <utility>

class QThreadPool;

// Work nobody waits for (search text, noting where records lie) runs at idle priority,
// so on a machine with few cores it gives way to the UI and render threads. A thread is
// never brought back to normal priority: Linux lets a thread of an ordinary user leave
// SCHED_IDLE only under a nice limit most systems do not grant. So such work runs on
// this pool's thread or on threads of its own, never on the shared pool.
// Left running at exit: its jobs only touch what they hold.
QThreadPool *idleThreadPool();

// The calling thread at idle priority from now on: for the idle pool's jobs and threads
// of one's own only.
void makeCurrentThreadIdle();

// `work` on the idle pool, at idle priority.
template<class Work>
auto runIdle(Work work)
{
    return QtConcurrent::run(idleThreadPool(), [work = std::move(work)]() mutable {
        makeCurrentThreadIdle();
        return work();
    });
}
