// The temporary file that an interrupt removes on its way out.
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/temporary_files.h"

static const int INTERRUPTS[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE};

static sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : INTERRUPTS) sigaddset(&set, signal_number);
    return set;
}

sigset_t block_interrupts() {
    sigset_t set = interrupt_set(), previous;
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    return previous;
}

void restore_interrupts(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

static sigset_t held_mask;

void platform_hold_interrupts() { held_mask = block_interrupts(); }

void platform_release_interrupts() { restore_interrupts(held_mask); }

// The name is cleared before the directory changes and set after it, so the handler never
// pairs a name with another file's directory.
static std::atomic<const char*> remove_at_signal{nullptr};
static std::atomic<int> remove_in_directory{AT_FDCWD};

static void remove_and_die(int signal_number) {
    if (const char* name = remove_at_signal.exchange(nullptr))
        unlinkat(remove_in_directory.load(), name, 0);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

void remove_on_signal_at(int directory, const char* name) {
    static bool installed = false;
    if (name != nullptr && !installed) {
        installed = true;
        for (int signal_number : INTERRUPTS) {
            // A signal that the parent had us ignore (nohup, a background job) stays ignored.
            struct sigaction current;
            if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                continue;
            struct sigaction action = {};
            action.sa_handler = remove_and_die;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    remove_at_signal.store(nullptr);
    remove_in_directory.store(directory);
    remove_at_signal.store(name);
}

