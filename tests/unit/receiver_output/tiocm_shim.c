/* Loaded with LD_PRELOAD into the pseudo-terminal test only: pseudo-terminals have no modem lines, so the
 * serial library's TIOCM* ioctls fail on them. This lets exactly those succeed (reporting all lines low)
 * and passes every other ioctl through untouched. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
    static int (*real_ioctl)(int, unsigned long, void*);
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (!real_ioctl)
        real_ioctl = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
    const int saved = errno;
    const int result = real_ioctl(fd, request, argument);
    if (result < 0 &&
        (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC)) {
        if (request == TIOCMGET && argument)
            *(int*)argument = 0;
        errno = saved;
        return 0;
    }
    return result;
}
