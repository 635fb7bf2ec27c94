// The mount's start-up and its end: the session, the mount, the daemon, the loop on threads,
// and the unmount when the loop ends (fusermount3 -u or umount from outside, Ctrl-C or a
// termination in the foreground).
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "front/platform/mount_files.h"
#include "ulb.h"
#include "ulba/mount/fuse/file_system.h"
#include "ulba/mount/mount.h"

namespace {

// What FUSE says while the mount is being made, kept to say as the reason it failed; once the
// mount stands, it goes to the mount's log.
std::mutex said_lock;
std::string said;
bool mounted_already = false;

void keep_fuse_message(enum fuse_log_level, const char* format, va_list arguments) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string line(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    if (line.rfind("fuse: ", 0) == 0) line.erase(0, 6);
    std::lock_guard<std::mutex> hold(said_lock);
    if (mounted_already) {
        front_mount_log("FUSE: " + line);
        return;
    }
    if (!said.empty()) said += "; ";
    said += line;
}

std::string fuse_said(const char* otherwise) {
    std::lock_guard<std::mutex> hold(said_lock);
    return said.empty() ? otherwise : said;
}

// A value of an -o option: commas and backslashes escaped, as FUSE's option parser reads them.
std::string option_value(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ',' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

struct SessionDeleter {
    void operator()(fuse_session* session) const { fuse_session_destroy(session); }
};

}  // namespace

const char* mount_unavailable_reason() { return nullptr; }

bool serve_mount(MountedFile& mounted, const MountRequest& request, std::string* problem) {
    fuse_set_log_func(keep_fuse_message);
    FileSystem fs{mounted, front_user_id(), front_group_id(), {}, {}};
    std::string options = "ro,default_permissions,subtype=ulb,fsname=" + option_value(request.fs_name);
    std::string program = "ulba";
    std::string dash_o = "-o";
    char* argv[] = {program.data(), dash_o.data(), options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    std::unique_ptr<fuse_session, SessionDeleter> session(
        fuse_session_new(&args, &file_system_operations(), sizeof(fuse_lowlevel_ops), &fs));
    // The session parses the options into copies of its own that it then keeps to itself.
    fuse_opt_free_args(&args);
    if (!session) {
        *problem = fuse_said("FUSE could not start a session");
        return false;
    }
    front_default_interrupts();
    if (fuse_set_signal_handlers(session.get()) != 0) {
        *problem = fuse_said("FUSE could not set its signal handlers");
        return false;
    }
    if (fuse_session_mount(session.get(), request.directory.c_str()) != 0) {
        *problem = fuse_said("refused by fusermount3 (its reason above)");
        fuse_remove_signal_handlers(session.get());
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(said_lock);
        mounted_already = true;
    }
    if (!request.foreground) {
        int error = 0;
        int child = front_become_daemon(fuse_session_fd(session.get()), mounted.file.fd, &error);
        if (child < 0) {
            *problem = std::string("cannot become a daemon: ") + std::strerror(error);
            fuse_session_unmount(session.get());
            fuse_remove_signal_handlers(session.get());
            return false;
        }
        if (child > 0) {
            // The parent: the mount stands and the child serves it. Nothing of the session is
            // undone here; the child holds the device.
            (void)session.release();
            return true;
        }
        front_mount_log_to_system(true);
    }
    fuse_loop_config* config = fuse_loop_cfg_create();
    if (config == nullptr) {
        front_mount_log("out of memory");
    } else {
        unsigned threads = request.threads != 0 ? request.threads : ulb_processors();
        fuse_loop_cfg_set_max_threads(config, threads < 2 ? 2 : threads);
        fuse_loop_cfg_set_clone_fd(config, 0);
        fuse_session_loop_mt(session.get(), config);
        fuse_loop_cfg_destroy(config);
    }
    fuse_session_unmount(session.get());
    fuse_remove_signal_handlers(session.get());
    return true;
}
