/*
 * Gives the kernel a paging hint for the whole 2 MB blocks inside a buffer.
 */
#include "huge_pages.h"

#ifdef Q_OS_LINUX
#include <sys/mman.h>

#include <cstdint>
#endif

void adviseHugePages(void *data, qsizetype size)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounds up, end down: 1 MB to 7 MB gives 2 MB to 6 MB.
    const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t last = (begin + std::uintptr_t(size)) & ~(kHuge - 1);
    if (size > 0 && last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE); // advice only
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}
