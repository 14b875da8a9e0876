/*
 * Keeps one single-thread pool, made on first use, for idle work and lowers the calling thread's
 * priority, on Linux through the scheduler itself.
 */
#include "idle_priority.h"

#include <QThread>
#include <QThreadPool>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

QThreadPool *idleThreadPool()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(1);
        return p;
    }();
    return pool;
}

void makeCurrentThreadIdle()
{
#if defined(Q_OS_LINUX) && defined(SCHED_IDLE)
    // Directly: QThread::setPriority does not know threads it did not start.
    const sched_param idle{};
    // Pid 0 is the calling thread; a reused pool thread is already idle.
    if (sched_getscheduler(0) != SCHED_IDLE)
        sched_setscheduler(0, SCHED_IDLE, &idle);
#else
    QThread::currentThread()->setPriority(QThread::IdlePriority);
#endif
}
