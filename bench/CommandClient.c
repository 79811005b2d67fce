// The command benchmark's baseline: a bare C client that makes the exchange of `trelvo
// --toggle` on the same socket, and nothing else. It connects to the running Trelvo's channel
// in $XDG_RUNTIME_DIR, sends the word of the command given ("toggle", "pre" or "post") with its
// line feed, and reads the one-line answer. Exits 0 once it has the answer, 1 otherwise.
//   bench_command_client WORD
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (argc != 2 || !runtime)
        return 1;
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    if (snprintf(address.sun_path, sizeof address.sun_path, "%s/org.trelvo.Trelvo.control",
                 runtime) >= (int)sizeof address.sun_path)
        return 1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (const struct sockaddr*)&address, sizeof address) != 0)
        return 1;
    char line[64];
    const int length = snprintf(line, sizeof line, "%s\n", argv[1]);
    if (send(fd, line, (size_t)length, MSG_NOSIGNAL) != length)
        return 1;
    char answer[256];
    size_t got = 0;
    while (got < sizeof answer) {
        const ssize_t now = read(fd, answer + got, sizeof answer - got);
        if (now <= 0)
            return 1;
        got += (size_t)now;
        if (memchr(answer, '\n', got))
            break;
    }
    close(fd);
    return memchr(answer, '\n', got) ? 0 : 1;
}
