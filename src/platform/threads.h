// Threads for the library's engines. A thread the system will not start is never an error to
// them: the work goes on with the threads that did start, or on the caller's alone, which is
// also all there is where the platform has no threads (WebAssembly outside an isolated page).
#pragma once
#include <cstdint>

struct PlatformThread {
    uint64_t handle;
};

// Starts run(context) on a new thread that never takes the interrupt signals (those belong to
// the program's own threads). False when the system refuses.
bool platform_thread_start(PlatformThread* thread, void (*run)(void* context), void* context);

// Waits for the thread to return.
void platform_thread_join(PlatformThread* thread);

// The number of processors this process may run on; at least 1.
unsigned platform_processor_count();
