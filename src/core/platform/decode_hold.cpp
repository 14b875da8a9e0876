/*
 * Gates background decodes with a flag that waiters check under the mutex, so a release between
 * the check and the sleep is not missed.
 */
#include "decode_hold.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

std::atomic<bool> held{false};
std::mutex mutex;
std::condition_variable released;

} // namespace

namespace DecodeHold {

void hold()
{
    const std::lock_guard lock(mutex);
    held.store(true);
}

void release()
{
    {
        const std::lock_guard lock(mutex);
        held.store(false);
    }
    released.notify_all();
}

void waitWhileHeld()
{
    // Not held: returns without touching the mutex.
    if (!held.load(std::memory_order_acquire))
        return;
    std::unique_lock lock(mutex);
    released.wait(lock, [] { return !held.load(); });
}

} // namespace DecodeHold
