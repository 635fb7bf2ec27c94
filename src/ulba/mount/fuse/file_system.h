// The mount's file system as FUSE's low-level interface serves it: inode numbers straight from
// the catalogue (1 the top, then the folders, then the entries), no table of inodes, every
// answer read-only and cached by the kernel for long, since nothing under the mount changes.
#pragma once
#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include "ulba/mount/entry_reads.h"

struct FileSystem {
    MountedFile& mounted;
    uint32_t user;
    uint32_t group;
};

const fuse_lowlevel_ops& file_system_operations();
