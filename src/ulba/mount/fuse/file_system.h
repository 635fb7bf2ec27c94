// The mount's file system as FUSE's low-level interface serves it: inode numbers straight from
// the catalogue (1 the top, then the folders, then the entries), no table of inodes, every
// answer read-only and cached by the kernel for long, since nothing under the mount changes.
#pragma once
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "ulba/mount/entry_reads.h"

struct FileSystem {
    MountedFile& mounted;
    uint32_t user;
    uint32_t group;
    // The files open now. A mount that ends with files still open (Ctrl-C, a lazy unmount
    // whose last reader is killed) never hears of their release: they are freed with this.
    std::mutex open_lock;
    std::unordered_map<OpenEntry*, std::unique_ptr<OpenEntry>> open;
};

const fuse_lowlevel_ops& file_system_operations();
