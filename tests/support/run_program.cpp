/*
 * Starts a child with fork and execve, gathers its two output streams until both have closed, and
 * only then reaps it for its exit status. Each stream arrives through a pipe, except that standard
 * output can come through a pseudo-terminal, whose two ends take the places of the pipe's ends so
 * that the later steps are the same. The other functions make, list and delete directories.
 */
#include "run_program.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    char chunk[65536];
    // Both streams are served in one loop: reading one to its end first could leave the child
    // blocked on a full pipe for the other, and neither side would move.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed writer may raise POLLHUP without POLLIN, and only a read then meets the end
            // of the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[i]->append(chunk, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // A pseudo-terminal's master reads EIO once the child has closed its side.
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other stream goes on
                // alone.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

ProgramResult run_program(const ProgramRun& run) {
    int out_pipe[2], err_pipe[2];
    int pty_master = -1;
    int child_out = -1;
    if (pipe(err_pipe) != 0) return {"", "pipe failed", -1};
    if (run.stdout_on_terminal) {
        pty_master = posix_openpt(O_RDWR | O_NOCTTY);
        if (pty_master < 0 || grantpt(pty_master) != 0 || unlockpt(pty_master) != 0)
            return {"", "no pseudo-terminal", -1};
        child_out = open(ptsname(pty_master), O_RDWR | O_NOCTTY);
        termios mode;
        if (tcgetattr(child_out, &mode) == 0) {
            cfmakeraw(&mode);  // bytes exactly as written, no "\n" to "\r\n"
            tcsetattr(child_out, TCSANOW, &mode);
        }
        out_pipe[0] = pty_master;
        out_pipe[1] = child_out;
    } else if (pipe(out_pipe) != 0) {
        return {"", "pipe failed", -1};
    }

    // TZ=UTC unless the run names a zone of its own.
    std::vector<std::string> env_text;
    bool has_zone = false;
    for (const auto& e : run.environment) {
        env_text.push_back(e);
        has_zone = has_zone || e.rfind("TZ=", 0) == 0;
    }
    // execve replaces the environment, so the child sees just these entries and inherits nothing
    // such as PATH.
    if (!has_zone) env_text.push_back("TZ=UTC");
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(run.binary.c_str()));
    for (const auto& a : run.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // envp points into env_text, which must take no more entries from here on: growth could move
    // the strings.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The directory changes before execve, so a relative run.binary is looked up from
        // run.directory.
        if (!run.directory.empty() && chdir(run.directory.c_str()) != 0) _exit(127);
        execve(run.binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end open, the streams would never reach their end and drain
    // would not return.
    close(out_pipe[1]);
    close(err_pipe[1]);
    ProgramResult result{"", "", -1};
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    return result;
}

std::string make_temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/ulbe-test-XXXXXX";
    if (!mkdtemp(pattern.data())) return "";
    return pattern;
}

static int remove_one(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits a directory after its contents, since remove needs it empty; FTW_PHYS keeps
    // the walk from following symbolic links.
    if (!path.empty()) nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> directory_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return {"(cannot read " + dir + ")"};
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}
