#include "midi/JackMemoryLock.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

thread_local std::vector<jackmemory::Range>* noting = nullptr;

std::size_t PageSize()
{
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

} // namespace

// Takes the place of the C library's mlock() for the whole program: the calls made under a
// FirstTouch lock on first touch; any other is the C library's own.
extern "C" int mlock(const void* address, std::size_t length)
{
    if (noting) {
        if (::syscall(SYS_mlock2, address, length, MLOCK_ONFAULT) == 0) {
            try {
                noting->push_back({address, length});
            } catch (...) {
                // Not noted: those pages are locked once something touches them.
            }
            return 0;
        }
        // Kernels before 4.4 know no mlock2; a refusal for the limit is the same either way.
        if (errno != ENOSYS && errno != EINVAL)
            return -1;
    }
    return static_cast<int>(::syscall(SYS_mlock, address, length));
}

namespace jackmemory {

FirstTouch::FirstTouch(std::vector<Range>& noted) : outer_(noting)
{
    noting = &noted;
}

FirstTouch::~FirstTouch()
{
    noting = outer_;
}

bool Touch(const std::vector<Range>& ranges, std::size_t& done, std::size_t budget)
{
    const std::size_t page = PageSize();
    std::size_t offset = 0;
    for (const Range& range : ranges) {
        const auto start = reinterpret_cast<std::uintptr_t>(range.start);
        const std::uintptr_t first = start & ~(page - 1);
        const std::size_t pages = (start + range.length - first + page - 1) / page;
        for (std::size_t i = 0; i < pages; ++i, ++offset) {
            if (offset < done)
                continue;
            if (budget < page)
                return false;
            budget -= page;
            static_cast<void>(*reinterpret_cast<const volatile char*>(first + i * page));
            done = offset + 1;
        }
    }
    return true;
}

} // namespace jackmemory
