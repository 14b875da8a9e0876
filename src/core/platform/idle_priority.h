#pragma once

#include <QtGlobal>

// The rest of a job on a pooled thread at idle priority: work nobody waits for (search
// text, noting where records lie) gives way to the UI and render threads, which at
// start-up want every core a small machine has. The thread's own priority comes back
// at the end of the scope, so later jobs on a shared pool run as usual.
class IdlePriorityScope
{
public:
    IdlePriorityScope();
    ~IdlePriorityScope();
    Q_DISABLE_COPY_MOVE(IdlePriorityScope)

private:
    int m_policy = 0;
    int m_priority = 0;
    bool m_changed = false;
};
