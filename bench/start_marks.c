/* Start-up marks for bare_engine.py, taken the same way in every program it
 * compares: preloaded (LD_PRELOAD) into the program, this library writes the
 * wall-clock time (CLOCK_REALTIME, the clock of the development host's
 * access log) of
 *
 *   main     its constructor, which runs after every library the program
 *            links has been loaded and relocated, just before main;
 *   create   each window the program asks the X server for (XCreateWindow),
 *            with its id and size;
 *   map      each window it asks the X server to show (XMapWindow,
 *            XMapRaised), with its id;
 *
 * one line each ("<event> <window id> <width>x<height> <seconds>") to the file named by
 * QUORVANE_START_MARKS. The program's own children (WebKit's helper
 * processes) do not inherit the preload: the constructor removes both
 * variables from the environment before the program starts.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

typedef unsigned long Xid;

static int marks_fd = -1;

static void mark(const char* event, Xid window, unsigned width, unsigned height) {
    if (marks_fd < 0) return;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    char line[96];
    const int length =
        snprintf(line, sizeof line, "%s %lu %ux%u %lld.%06ld\n", event, window, width, height, (long long)now.tv_sec,
                 now.tv_nsec / 1000);
    if (length > 0) (void)!write(marks_fd, line, (size_t)length);
}

__attribute__((constructor)) static void at_main(void) {
    const char* path = getenv("QUORVANE_START_MARKS");
    if (path != NULL) marks_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    mark("main", 0, 0, 0);
    unsetenv("QUORVANE_START_MARKS");
    unsetenv("LD_PRELOAD");
}

/* The X calls, passed on to libX11 unchanged. Only the window id (an XID)
 * and the return values are read; every other argument is passed through. */
typedef Xid (*create_window_fn)(void*, Xid, int, int, unsigned, unsigned, unsigned, int, unsigned, void*,
                                unsigned long, void*);
typedef int (*map_window_fn)(void*, Xid);

/* libX11's own function of that name (copied: ISO C has no cast from an
 * object pointer to a function pointer). */
static void next_function(const char* name, void* function, size_t size) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(function, &found, size);
}

Xid XCreateWindow(void* display, Xid parent, int x, int y, unsigned width, unsigned height, unsigned border,
                  int depth, unsigned window_class, void* visual, unsigned long mask, void* attributes) {
    static create_window_fn real;
    if (real == NULL) next_function("XCreateWindow", &real, sizeof real);
    const Xid window = real(display, parent, x, y, width, height, border, depth, window_class, visual, mask, attributes);
    mark("create", window, width, height);
    return window;
}

int XMapWindow(void* display, Xid window) {
    static map_window_fn real;
    if (real == NULL) next_function("XMapWindow", &real, sizeof real);
    mark("map", window, 0, 0);
    return real(display, window);
}

int XMapRaised(void* display, Xid window) {
    static map_window_fn real;
    if (real == NULL) next_function("XMapRaised", &real, sizeof real);
    mark("map", window, 0, 0);
    return real(display, window);
}
