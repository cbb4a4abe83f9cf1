// Linked into every program of the thread-sanitizer build (CMakeLists.txt).
// QProcess starts a child with clone(CLONE_VM | CLONE_VFORK): the child shares the
// parent's memory until it execs. The sanitizer's clone wrapper runs its fork
// bookkeeping in that child as well as in the parent, so the shared per-thread state
// ends off by one and from then on the starting thread's lock and atomic operations
// go unseen: every hand-over from that thread would be reported as a race. This
// definition comes first in symbol lookup and calls the C library's clone directly;
// the child only execs, so the sanitizer need not know of it.
#include <cstdarg>
#include <dlfcn.h>
#include <sys/types.h>

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const Clone real = [] {
        void *libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
        return libc ? reinterpret_cast<Clone>(dlsym(libc, "clone")) : nullptr;
    }();
    va_list ap;
    va_start(ap, arg);
    auto *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    auto *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    return real(fn, stack, flags, arg, parentTid, tls, childTid);
}
