// Held while a JACK client with a fixed name ("Trelvo", the program's) opens, so that
// parallel tests open such clients one at a time: JACK names a client's notification socket
// after the client alone, not its server, so two clients of one name opening at the same
// moment on two servers take each other's socket.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

class JackClientLock
{
public:
    JackClientLock()
        : fd_(::open("/tmp/trelvo-jack-clients.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    ~JackClientLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    JackClientLock(const JackClientLock&) = delete;
    JackClientLock& operator=(const JackClientLock&) = delete;

private:
    int fd_;
};
