// Preloaded into a program started by bench/phases: notes, in nanoseconds since the moment
// the launcher gave in TRELVO_PHASE_T0, when each call that makes up a start begins and ends,
// on which thread, one line each in TRELVO_PHASE_LOG. Each wrapped call goes on to the real
// one found after this library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static int logFd = -1;
static int64_t start;

static int64_t Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec - start;
}

static void Note(int64_t at, const char* what, const char* edge, const char* detail)
{
    if (logFd < 0)
        return;
    char line[512];
    const int length = snprintf(line, sizeof line, "%lld %ld %s %s %s\n", (long long)at,
                                (long)syscall(SYS_gettid), what, edge, detail ? detail : "-");
    if (length > 0)
        (void)!write(logFd, line, (size_t)length < sizeof line ? (size_t)length : sizeof line);
}

__attribute__((constructor)) static void Begin(void)
{
    const char* t0 = getenv("TRELVO_PHASE_T0");
    const char* path = getenv("TRELVO_PHASE_LOG");
    start = t0 ? strtoll(t0, NULL, 10) : 0;
    if (path)
        logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Note(Now(), "loaded", "at", NULL);
}

// The real function; Qt's platform plugin and the libraries it brings are loaded as a group
// of their own, out of the global scope, and are looked for by their names.
static void* Real(const char* name)
{
    static const char* const groups[] = {"libxkbcommon-x11.so.0", "libxcb.so.1"};
    void* real = dlsym(RTLD_NEXT, name);
    for (size_t i = 0; !real && i < sizeof groups / sizeof *groups; ++i) {
        void* library = dlopen(groups[i], RTLD_LAZY | RTLD_NOLOAD);
        if (library)
            real = dlsym(library, name);
    }
    if (!real)
        abort();
    return real;
}

// A wrapper of a call of that type: notes its begin and end around the real call.
#define WRAP(result, name, params, args, detail)                                             \
    result name params                                                                        \
    {                                                                                         \
        static result(*real) params;                                                          \
        if (!real)                                                                            \
            *(void**)&real = Real(#name);                                                      \
        Note(Now(), #name, "begin", detail);                                                  \
        result value = real args;                                                             \
        Note(Now(), #name, "end", NULL);                                                      \
        return value;                                                                         \
    }
#define WRAP_VOID(name, params, args)                                                         \
    void name params                                                                          \
    {                                                                                         \
        static void(*real) params;                                                            \
        if (!real)                                                                            \
            *(void**)&real = Real(#name);                                                      \
        Note(Now(), #name, "begin", NULL);                                                    \
        real args;                                                                            \
        Note(Now(), #name, "end", NULL);                                                      \
    }

WRAP(void*, dlopen, (const char* file, int mode), (file, mode), file)
WRAP(void*, xcb_connect, (const char* name, int* screen), (name, screen), NULL)
WRAP(void*, xcb_wait_for_reply, (void* connection, unsigned int request, void** error),
     (connection, request, error), NULL)
WRAP(void*, xkb_x11_keymap_new_from_device, (void* context, void* connection, int32_t device,
                                             int flags),
     (context, connection, device, flags), NULL)
WRAP(int, FcInit, (void), (), NULL)
WRAP(void*, FcFontList, (void* config, void* pattern, void* objects), (config, pattern, objects),
     NULL)
WRAP(void*, dbus_connection_open_private, (const char* address, void* error), (address, error),
     address)
WRAP(int, dbus_bus_register, (void* connection, void* error), (connection, error), NULL)
WRAP(void*, jack_client_open, (const char* name, int options, int* status, ...),
     (name, options, status), name)
WRAP(int, jack_activate, (void* client), (client), NULL)
WRAP(void*, jack_get_ports, (void* client, const char* name, const char* type, unsigned long flags),
     (client, name, type, flags), NULL)
// The program's own waits for another of its threads; Qt's and xcb's wait otherwise.
WRAP(int, pthread_cond_clockwait, (void* cond, void* mutex, int clock, const void* until),
     (cond, mutex, clock, until), NULL)
WRAP(void*, jack_port_register, (void* client, const char* name, const char* type,
                                 unsigned long flags, unsigned long size),
     (client, name, type, flags, size), name)
WRAP(int, jack_connect, (void* client, const char* from, const char* to), (client, from, to), to)
WRAP(int, snd_seq_open, (void** handle, const char* name, int streams, int mode),
     (handle, name, streams, mode), NULL)
WRAP_VOID(_ZN12QApplicationC2ERiPPci, (void* self, int* argc, char** argv, int flags),
          (self, argc, argv, flags))
WRAP_VOID(_ZN8QMenuBarC1EP7QWidget, (void* self, void* parent), (self, parent))

// Only when the window is asked to show: the X server's MapNotify comes after it.
uint32_t xcb_map_window(void* connection, uint32_t window)
{
    static uint32_t (*real)(void*, uint32_t);
    if (!real)
        *(void**)&real = Real("xcb_map_window");
    Note(Now(), "xcb_map_window", "at", NULL);
    return real(connection, window);
}
