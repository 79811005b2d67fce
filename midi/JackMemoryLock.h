// JACK's shared memory locked page by page as it is first touched, in place of all at once.
// libjack locks the server's whole shared segments with mlock() while a client opens, about
// 100 MB, and while the kernel fills them it holds the process's memory map: every other
// thread's brk and mmap waits, the window's thread included. Locked on first touch, the same
// pages are held in memory once the back end's thread has touched them, a page at a time,
// and no other thread waits longer than one page.
#pragma once

#include <cstddef>
#include <vector>

namespace jackmemory {

// A range that libjack asked to have locked.
struct Range
{
    const void* start = nullptr;
    std::size_t length = 0;
};

// While one lives, the mlock() calls made on its thread lock on first touch, where the kernel
// can, and their ranges are noted in \a noted; as they are asked for otherwise.
class FirstTouch
{
public:
    explicit FirstTouch(std::vector<Range>& noted);
    ~FirstTouch();
    FirstTouch(const FirstTouch&) = delete;
    FirstTouch& operator=(const FirstTouch&) = delete;

private:
    std::vector<Range>* outer_;
};

// Touches up to \a budget bytes of \a ranges, a read a page, past the \a done pages touched
// before, so that they are in memory and locked; \a done then counts those touched. Whether
// all of them are.
bool Touch(const std::vector<Range>& ranges, std::size_t& done, std::size_t budget);

} // namespace jackmemory
