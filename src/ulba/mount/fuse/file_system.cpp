#include "ulba/mount/fuse/file_system.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "ulba/mount/attributes.h"

namespace {

// Nothing under the mount ever changes: the kernel may keep names and attributes as long as
// it likes.
constexpr double FOREVER = 86400.0;
constexpr fuse_ino_t ROOT = FUSE_ROOT_ID;  // 1
constexpr fuse_ino_t FIRST_FOLDER = 2;

FileSystem& file_system(fuse_req_t request) { return *static_cast<FileSystem*>(fuse_req_userdata(request)); }

struct Node {
    enum Kind { NONE, TOP, FOLDER, ENTRY } kind = NONE;
    uint32_t index = 0;
};

Node node_of(const Catalogue& catalogue, fuse_ino_t inode) {
    if (inode == ROOT) return {Node::TOP, 0};
    uint64_t folders = catalogue.folders.size();
    if (inode < FIRST_FOLDER) return {};
    if (inode - FIRST_FOLDER < folders) return {Node::FOLDER, static_cast<uint32_t>(inode - FIRST_FOLDER)};
    uint64_t entry = inode - FIRST_FOLDER - folders;
    if (entry < catalogue.entries.size()) return {Node::ENTRY, static_cast<uint32_t>(entry)};
    return {};
}

fuse_ino_t folder_inode(uint32_t folder) { return FIRST_FOLDER + folder; }
fuse_ino_t entry_inode(const Catalogue& catalogue, uint32_t entry) {
    return FIRST_FOLDER + catalogue.folders.size() + entry;
}

void directory_attributes(const FileSystem& fs, fuse_ino_t inode, struct stat* attributes) {
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = inode;
    attributes->st_mode = S_IFDIR | 0555;
    attributes->st_nlink = 2;
    attributes->st_uid = fs.user;
    attributes->st_gid = fs.group;
    attributes->st_mtime = attributes->st_atime = attributes->st_ctime =
        static_cast<time_t>(fs.mounted.file.mtime);
}

void entry_attributes(const FileSystem& fs, uint32_t index, struct stat* attributes) {
    const MountEntry& entry = fs.mounted.catalogue.entries[index];
    std::memset(attributes, 0, sizeof *attributes);
    attributes->st_ino = entry_inode(fs.mounted.catalogue, index);
    attributes->st_mode = S_IFREG | 0444;
    attributes->st_nlink = 1;
    attributes->st_uid = fs.user;
    attributes->st_gid = fs.group;
    attributes->st_size = static_cast<off_t>(entry.size);
    attributes->st_blksize = 4096;
    attributes->st_blocks = static_cast<blkcnt_t>((uint64_t{entry.size} + 511) / 512);
    attributes->st_mtime = attributes->st_atime = attributes->st_ctime = static_cast<time_t>(entry.mtime);
}

bool attributes_of(const FileSystem& fs, fuse_ino_t inode, struct stat* attributes) {
    Node node = node_of(fs.mounted.catalogue, inode);
    if (node.kind == Node::NONE) return false;
    if (node.kind == Node::ENTRY) {
        entry_attributes(fs, node.index, attributes);
    } else {
        directory_attributes(fs, inode, attributes);
    }
    return true;
}

fuse_entry_param entry_parameters(const FileSystem& fs, fuse_ino_t inode) {
    fuse_entry_param parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.ino = inode;
    parameters.attr_timeout = FOREVER;
    parameters.entry_timeout = FOREVER;
    if (inode != 0) attributes_of(fs, inode, &parameters.attr);
    return parameters;
}

void do_lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    FileSystem& fs = file_system(request);
    const Catalogue& catalogue = fs.mounted.catalogue;
    Node node = node_of(catalogue, parent);
    fuse_ino_t found = 0;
    if (node.kind == Node::TOP && !catalogue.folders.empty()) {
        int64_t folder = catalogue.find_folder(name);
        if (folder >= 0) found = folder_inode(static_cast<uint32_t>(folder));
    } else if (node.kind == Node::TOP || node.kind == Node::FOLDER) {
        int64_t entry = catalogue.find(node.kind == Node::TOP ? NO_FOLDER : node.index, name);
        if (entry >= 0) found = entry_inode(catalogue, static_cast<uint32_t>(entry));
    } else {
        fuse_reply_err(request, node.kind == Node::NONE ? ENOENT : ENOTDIR);
        return;
    }
    // A name that is not there is not there for good either: inode 0 lets the kernel keep that.
    fuse_entry_param parameters = entry_parameters(fs, found);
    fuse_reply_entry(request, &parameters);
}

void do_getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    FileSystem& fs = file_system(request);
    struct stat attributes;
    if (!attributes_of(fs, inode, &attributes)) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_reply_attr(request, &attributes, FOREVER);
}

// A directory's listing: ".", "..", then its folders or its entries, offset n for the n-th.
void list_directory(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, bool plus) {
    FileSystem& fs = file_system(request);
    const Catalogue& catalogue = fs.mounted.catalogue;
    Node node = node_of(catalogue, inode);
    if (node.kind != Node::TOP && node.kind != Node::FOLDER) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    const bool folders = node.kind == Node::TOP && !catalogue.folders.empty();
    uint64_t first = 0, count = 0;
    if (folders) {
        count = catalogue.folders.size();
    } else if (node.kind == Node::FOLDER) {
        first = catalogue.folders[node.index].first;
        count = catalogue.folders[node.index].count;
    } else {
        count = catalogue.entries.size();
    }
    std::vector<char> buffer;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        fuse_reply_err(request, ENOMEM);
        return;
    }
    size_t used = 0;
    for (uint64_t at = static_cast<uint64_t>(offset); at < 2 + count; ++at) {
        std::string name;
        fuse_ino_t item;
        if (at == 0) {
            name = ".";
            item = inode;
        } else if (at == 1) {
            name = "..";
            item = ROOT;
        } else if (folders) {
            uint32_t folder = static_cast<uint32_t>(at - 2);
            name = catalogue.folders[folder].name;
            item = folder_inode(folder);
        } else {
            uint32_t index = static_cast<uint32_t>(first + at - 2);
            const MountEntry& entry = catalogue.entries[index];
            if (entry.flags & ENTRY_HIDDEN) continue;
            name = catalogue.name_of(entry);
            item = entry_inode(catalogue, index);
        }
        size_t room = size - used;
        size_t need;
        off_t next = static_cast<off_t>(at + 1);
        if (plus) {
            // "." and ".." take no lookup; everything else is a lookup the kernel remembers,
            // which costs nothing here since inodes are never forgotten.
            fuse_entry_param parameters = entry_parameters(fs, at < 2 ? 0 : item);
            if (at < 2) attributes_of(fs, item, &parameters.attr);
            need = fuse_add_direntry_plus(request, buffer.data() + used, room, name.c_str(),
                                          &parameters, next);
        } else {
            struct stat attributes{};
            attributes.st_ino = item;
            attributes.st_mode = (at < 2 || folders) ? S_IFDIR : S_IFREG;
            need = fuse_add_direntry(request, buffer.data() + used, room, name.c_str(), &attributes, next);
        }
        if (need > room) break;
        used += need;
    }
    fuse_reply_buf(request, buffer.data(), used);
}

void do_readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    list_directory(request, inode, size, offset, false);
}

void do_readdirplus(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    list_directory(request, inode, size, offset, true);
}

void forget_open(FileSystem& fs, OpenEntry* open) {
    std::unique_ptr<OpenEntry> gone;
    std::lock_guard<std::mutex> hold(fs.open_lock);
    auto found = fs.open.find(open);
    if (found == fs.open.end()) return;
    gone = std::move(found->second);  // freed once the lock is let go
    fs.open.erase(found);
}

void do_open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    FileSystem& fs = file_system(request);
    Node node = node_of(fs.mounted.catalogue, inode);
    if (node.kind != Node::ENTRY) {
        fuse_reply_err(request, node.kind == Node::NONE ? ENOENT : EISDIR);
        return;
    }
    if ((info->flags & O_ACCMODE) != O_RDONLY) {
        fuse_reply_err(request, EROFS);
        return;
    }
    OpenEntry* open;
    try {
        auto made = std::make_unique<OpenEntry>(fs.mounted, node.index);
        open = made.get();
        std::lock_guard<std::mutex> hold(fs.open_lock);
        fs.open.emplace(open, std::move(made));
    } catch (const std::bad_alloc&) {
        fuse_reply_err(request, ENOMEM);
        return;
    }
    info->fh = reinterpret_cast<uint64_t>(open);
    if (entry_status(fs.mounted.catalogue.entries[node.index]) == STATUS_OK) {
        // The bytes never change: what the kernel cached from an earlier open stays good.
        info->keep_cache = 1;
    } else {
        // Until the entry is known to be good, every read comes here as it was asked, not
        // rounded out to whole pages: a read that reaches the end of a damaged entry fails, and
        // one that stops a byte short of it gets every byte it asked for.
        info->direct_io = 1;
    }
    if (fuse_reply_open(request, info) != 0) forget_open(fs, open);
}

void do_read(fuse_req_t request, fuse_ino_t, size_t size, off_t offset, fuse_file_info* info) {
    // One buffer a loop thread, as large as the largest read the kernel sends (max_read).
    thread_local std::vector<uint8_t> buffer;
    try {
        if (buffer.size() < size) buffer.resize(size);
    } catch (const std::bad_alloc&) {
        fuse_reply_err(request, ENOMEM);
        return;
    }
    size_t count = 0;
    int error = reinterpret_cast<OpenEntry*>(info->fh)->read(static_cast<uint64_t>(offset), size,
                                                             buffer.data(), &count);
    if (error != 0) {
        fuse_reply_err(request, error);
        return;
    }
    fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), count);
}

void do_release(fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
    forget_open(file_system(request), reinterpret_cast<OpenEntry*>(info->fh));
    fuse_reply_err(request, 0);
}

// Attribute values and name lists as getxattr(2) and listxattr(2) answer: the size alone for
// a size of 0, ERANGE when it does not fit.
void reply_attribute_bytes(fuse_req_t request, const char* data, size_t length, size_t size) {
    if (size == 0) {
        fuse_reply_xattr(request, length);
    } else if (size < length) {
        fuse_reply_err(request, ERANGE);
    } else {
        fuse_reply_buf(request, data, length);
    }
}

void do_getxattr(fuse_req_t request, fuse_ino_t inode, const char* name, size_t size) {
    FileSystem& fs = file_system(request);
    Node node = node_of(fs.mounted.catalogue, inode);
    if (node.kind == Node::NONE) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    std::optional<std::string> value;
    if (node.kind == Node::ENTRY) value = attribute_value(fs.mounted.catalogue.entries[node.index], name);
    if (!value) {
        fuse_reply_err(request, ENODATA);
        return;
    }
    reply_attribute_bytes(request, value->data(), value->size(), size);
}

void do_listxattr(fuse_req_t request, fuse_ino_t inode, size_t size) {
    FileSystem& fs = file_system(request);
    Node node = node_of(fs.mounted.catalogue, inode);
    if (node.kind == Node::NONE) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    std::string_view names = node.kind == Node::ENTRY ? attribute_names() : std::string_view{};
    reply_attribute_bytes(request, names.data(), names.size(), size);
}

void do_statfs(fuse_req_t request, fuse_ino_t) {
    FileSystem& fs = file_system(request);
    struct statvfs status{};
    status.f_bsize = status.f_frsize = 4096;
    status.f_blocks = (fs.mounted.file.size + 4095) / 4096;
    status.f_files = fs.mounted.catalogue.entries.size() + fs.mounted.catalogue.folders.size() + 1;
    status.f_namemax = 255;
    fuse_reply_statfs(request, &status);
}

void do_init(void*, fuse_conn_info* connection) {
    // Every listing with the names' attributes: ls -l and find of 100000 entries otherwise
    // cost a lookup each after the listing (23 us apiece here), where the kernel would decide
    // for itself.
    connection->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
}

const fuse_lowlevel_ops OPERATIONS = [] {
    fuse_lowlevel_ops ops{};
    ops.init = do_init;
    ops.lookup = do_lookup;
    ops.getattr = do_getattr;
    ops.readdir = do_readdir;
    ops.readdirplus = do_readdirplus;
    ops.open = do_open;
    ops.read = do_read;
    ops.release = do_release;
    ops.getxattr = do_getxattr;
    ops.listxattr = do_listxattr;
    ops.statfs = do_statfs;
    return ops;
}();

}  // namespace

const fuse_lowlevel_ops& file_system_operations() { return OPERATIONS; }
