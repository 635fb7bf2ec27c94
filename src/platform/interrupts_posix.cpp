// The interrupt signals held on one thread while a temporary name and the word of it are made,
// so that no handler runs in between.
#include <csignal>
#include <initializer_list>
#include <pthread.h>

#include "platform/temporary_files.h"

sigset_t block_interrupts() {
    sigset_t set, previous;
    sigemptyset(&set);
    for (int signal_number : {SIGINT, SIGHUP, SIGTERM, SIGPIPE, SIGQUIT}) sigaddset(&set, signal_number);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    return previous;
}

void restore_interrupts(const sigset_t& previous) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
