// The temporary file that an interrupt removes on its way out. The library makes files
// without a name wherever the system allows, and tells of a temporary name only where it
// cannot; removing that name when a signal ends the process is the program's business.
#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "front/platform/signal_cleanup.h"

static const int INTERRUPTS[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT};

// The name is cleared before the directory changes and set after it, so the handler never
// pairs a name with another file's directory.
static std::atomic<const char*> remove_at_signal{nullptr};
static std::atomic<int> remove_in_directory{AT_FDCWD};
// The name's own copy: the library's buffer may change under a handler.
static char name_copy[2][NAME_MAX + 1];
static std::atomic<int> copy_in_use{0};

// Set once the process watches: the first of these signals is noted here, not obeyed.
static std::atomic<bool> watching{false};
static volatile sig_atomic_t noted_signal = 0;
// Written when the work did not stop of itself after a noted signal.
static const char* volatile last_words = nullptr;

// A call that asks no progress function (a read from a terminal, a write to a full pipe) would
// otherwise wait for a second signal; the library's calls ask ten times a second, so this is
// only reached when none runs.
static const unsigned GRACE_SECONDS = 2;

static bool only_noted(int signal_number) {
    return signal_number == SIGINT || signal_number == SIGHUP || signal_number == SIGTERM;
}

static void remove_pending_name() {
    if (const char* name = remove_at_signal.exchange(nullptr))
        unlinkat(remove_in_directory.load(), name, 0);
}

static void remove_and_die(int signal_number) {
    if (watching.load() && noted_signal == 0 && only_noted(signal_number)) {
        noted_signal = signal_number;
        alarm(GRACE_SECONDS);
        return;
    }
    remove_pending_name();
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Ends the process as the noted signal would have, had the work stopped for it.
static void stop_after_grace(int signal_number) {
    int noted = noted_signal;
    if (noted == 0) {
        remove_and_die(signal_number);
        return;
    }
    remove_pending_name();
    if (const char* words = last_words) {
        size_t length = 0;
        while (words[length] != '\0') ++length;
        ssize_t ignored = write(STDERR_FILENO, words, length);
        (void)ignored;
    }
    _exit(128 + noted);
}

static void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signal_number : INTERRUPTS) {
        // A signal that the parent had us ignore (nohup, a background job) stays ignored.
        struct sigaction current;
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action = {};
        action.sa_handler = remove_and_die;
        // The first signal is only noted: the call it came in goes on as though nothing had.
        action.sa_flags = SA_RESTART;
        // The others wait while one is handled, so that two at once are taken one at a time.
        sigemptyset(&action.sa_mask);
        for (int other : INTERRUPTS) sigaddset(&action.sa_mask, other);
        sigaction(signal_number, &action, nullptr);
    }
}

void watch_interrupts(const char* words_at_forced_stop) {
    last_words = words_at_forced_stop;
    watching.store(true);
    install_handlers();
    struct sigaction current;
    if (sigaction(SIGALRM, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction action = {};
    action.sa_handler = stop_after_grace;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int other : INTERRUPTS) sigaddset(&action.sa_mask, other);
    sigaction(SIGALRM, &action, nullptr);
}

void forget_interrupt_grace() { alarm(0); }

int interrupt_received() { return noted_signal; }

int stop_when_interrupted(void*, uint64_t, uint64_t) { return noted_signal != 0 ? 1 : 0; }

void remove_on_signal(void*, int directory, const char* name) {
    remove_at_signal.store(nullptr);
    if (name == nullptr) return;
    install_handlers();
    // Two buffers taken in turn, so the one a handler may be reading is never the one written.
    int which = 1 - copy_in_use.load();
    size_t i = 0;
    for (; name[i] != '\0' && i + 1 < sizeof name_copy[which]; ++i) name_copy[which][i] = name[i];
    // A name cut short would be another file's: none is removed rather than that one.
    if (name[i] != '\0') return;
    name_copy[which][i] = '\0';
    copy_in_use.store(which);
    remove_in_directory.store(directory);
    remove_at_signal.store(name_copy[which]);
}
