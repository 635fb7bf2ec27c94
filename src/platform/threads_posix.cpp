/*
 * Runs a caller's function on a POSIX thread and packs the pthread_t into the 64-bit handle that
 * the join unpacks. The function and its context travel in a heap record, freed by the new thread,
 * or by the starter when no thread was made. The handle is written only on success, and a started
 * thread is joinable, so it needs exactly one join to release it.
 */
#include "platform/threads.h"

#include <csignal>
#include <initializer_list>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(uint64_t));

#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
namespace {

struct Start {
    void (*run)(void*);
    void* context;
};

void* thread_main(void* start) {
    Start* begun = static_cast<Start*>(start);
    // Copied out first so that the record is gone before run begins, however long it runs.
    Start copy = *begun;
    delete begun;
    copy.run(copy.context);
    return nullptr;
}

}  // namespace
#endif

bool platform_thread_start(PlatformThread* thread, void (*run)(void*), void* context) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    (void)thread;
    (void)run;
    (void)context;
    return false;
#else
    auto* start = new (std::nothrow) Start{run, context};
    if (start == nullptr) return false;
    // The new thread inherits the mask: interrupts go to the program's threads, which may
    // have a temporary file of theirs to remove.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT})
        sigaddset(&interrupts, signal_number);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    pthread_t handle;
    int failed = pthread_create(&handle, nullptr, thread_main, start);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failed != 0) {
        delete start;
        return false;
    }
    // pthread_t may be narrower than the handle; zeroing first leaves no stray bytes beside it.
    thread->handle = 0;
    static_assert(sizeof handle <= sizeof thread->handle);
    __builtin_memcpy(&thread->handle, &handle, sizeof handle);
    return true;
#endif
}

void platform_thread_join(PlatformThread* thread) {
    pthread_t handle;
    __builtin_memcpy(&handle, &thread->handle, sizeof handle);
    pthread_join(handle, nullptr);
}

unsigned platform_processor_count() {
#if defined(__linux__)
    cpu_set_t allowed;
    // A process pinned to 2 of 8 processors gets 2 here; sysconf below would count all 8 online.
    // It serves when the call fails, as when the kernel's mask is larger than cpu_set_t.
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int count = CPU_COUNT(&allowed);
        if (count > 0) return static_cast<unsigned>(count);
    }
#endif
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}
