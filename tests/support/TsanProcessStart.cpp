// Linked into every test executable of the ThreadSanitizer build only (KP_TSAN).
//
// QProcess::start of this Qt starts the child with clone(CLONE_VM | CLONE_VFORK): the child
// borrows the parent's memory and thread-local storage until it calls exec. GCC 12's
// ThreadSanitizer intercepts clone and treats every child as a forked copy: its after-fork step
// runs in the child, but in the parent's memory, and marks the parent as forked with threads
// running. From then on the parent's main thread checks nothing and its next new thread ends the
// test ("starting new threads after multi-threaded fork is not supported"). Later Qt versions
// stop borrowing the parent's memory under the sanitizers; here the child becomes an ordinary
// copy, as Qt itself does where pidfd is missing. The child still only sets up its channels and
// calls exec, so the tests see the same process.
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

// The sanitizer's own clone, which takes the optional arguments as fixed ones.
extern "C" int __interceptor_clone(int (*fn)(void *), void *stack, int flags, void *arg,
                                   pid_t *parentTid, void *tls, pid_t *childTid);

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    va_list ap;
    va_start(ap, arg);
    pid_t *parentTid = va_arg(ap, pid_t *);
    void *tls = va_arg(ap, void *);
    pid_t *childTid = va_arg(ap, pid_t *);
    va_end(ap);
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return __interceptor_clone(fn, stack, flags, arg, parentTid, tls, childTid);
}
