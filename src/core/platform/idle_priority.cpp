#include "idle_priority.h"

#include <QThread>

#if defined(Q_OS_LINUX)
#include <sched.h>
#endif

// On Linux the scheduling policy is set directly: QThread::setPriority keeps the
// policy it finds, so once a thread is SCHED_IDLE no priority brings it back.
IdlePriorityScope::IdlePriorityScope()
{
#if defined(Q_OS_LINUX) && defined(SCHED_IDLE)
    sched_param param{};
    m_policy = sched_getscheduler(0);
    if (m_policy < 0 || m_policy == SCHED_IDLE || sched_getparam(0, &param) != 0)
        return;
    m_priority = param.sched_priority;
    const sched_param idle{};
    m_changed = sched_setscheduler(0, SCHED_IDLE, &idle) == 0;
#else
    QThread *thread = QThread::currentThread();
    m_priority = int(thread->priority());
    thread->setPriority(QThread::IdlePriority);
    m_changed = true;
#endif
}

IdlePriorityScope::~IdlePriorityScope()
{
    if (!m_changed)
        return;
#if defined(Q_OS_LINUX) && defined(SCHED_IDLE)
    sched_param param{};
    param.sched_priority = m_priority;
    sched_setscheduler(0, m_policy, &param);
#else
    const auto was = QThread::Priority(m_priority);
    QThread::currentThread()->setPriority(was == QThread::InheritPriority ? QThread::NormalPriority : was);
#endif
}
