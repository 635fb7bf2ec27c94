// Command tail, terminal query, console streams and exit: the programs' own, never the
// library's, so that the buffer and the first write error are the process's alone.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "front/platform/console.h"
#include "front/platform/process.h"

static int argument_count = 0;
static char** argument_vector = nullptr;

void platform_set_arguments(int argc, char** argv) {
    argument_count = argc;
    argument_vector = argv;
}

bool platform_command_tail(char* buffer, size_t capacity) {
    size_t used = 0;
    for (int i = 1; i < argument_count; ++i) {
        size_t length = std::strlen(argument_vector[i]);
        size_t separator = i > 1 ? 1 : 0;
        // used + separator + length + the NUL must fit.
        if (length >= capacity || used + separator + length >= capacity) {
            buffer[0] = '\0';
            return false;
        }
        if (separator) buffer[used++] = ' ';
        std::memcpy(buffer + used, argument_vector[i], length);
        used += length;
    }
    buffer[used] = '\0';
    return true;
}

bool platform_stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// The first failure of a write to standard output, for a caller that asks (0: none).
static int stdout_error = 0;

static bool write_all(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

static char stdout_buffer[4096];
static size_t stdout_used = 0;
static int stdout_terminal = -1;

static void flush_stdout() {
    if (!write_all(STDOUT_FILENO, stdout_buffer, stdout_used) && stdout_error == 0)
        stdout_error = errno;
    stdout_used = 0;
}

int platform_flush_stdout() {
    flush_stdout();
    return stdout_error;
}

void platform_write_stdout(const char* text, size_t length) {
    if (stdout_terminal < 0) stdout_terminal = platform_stdout_is_terminal() ? 1 : 0;
    if (stdout_used + length > sizeof stdout_buffer) flush_stdout();
    if (length > sizeof stdout_buffer) {
        if (!write_all(STDOUT_FILENO, text, length) && stdout_error == 0) stdout_error = errno;
    } else {
        std::memcpy(stdout_buffer + stdout_used, text, length);
        stdout_used += length;
    }
    if (stdout_terminal) flush_stdout();
}

bool platform_write_stdout_data(const void* data, size_t length) {
    flush_stdout();
    return write_all(STDOUT_FILENO, static_cast<const char*>(data), length);
}

// Nowhere is left to report a failure to write standard error.
void platform_write_stderr(const char* text, size_t length) { write_all(STDERR_FILENO, text, length); }

void platform_exit(int status) {
    flush_stdout();
    _exit(status);
}

bool platform_stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int front_error() { return errno; }

const char* front_error_text(int error) { return std::strerror(error); }

int64_t front_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec);
}

uint64_t platform_monotonic_ms() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void platform_prepare_process() {
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free descriptor is the closed one. Standard output is opened for reading
        // only: every write to it, the program's own or a library's, then fails with EBADF as
        // it would have on the closed descriptor, so that `ulba p a.ulb >&-` fails as cat does
        // and no output is taken for written.
        int opened = open("/dev/null", descriptor == 2 ? O_WRONLY : O_RDONLY);
        if (opened != descriptor && opened >= 0) close(opened);
        if (opened != descriptor) _exit(127);
    }
    signal(SIGXFSZ, SIG_IGN);
}
