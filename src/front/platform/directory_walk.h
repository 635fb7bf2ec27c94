// What a recursive walk over source directories needs: the names in a directory, and what
// stands at a path, with a link told apart from what it points to.
#pragma once
#include <string>
#include <vector>

#include <cstdint>

// A file as the system knows it, whatever its names.
struct TreeIdentity {
    uint64_t device;
    uint64_t inode;
};

enum TreeKind : unsigned char { TREE_NONE, TREE_FILE, TREE_DIRECTORY, TREE_LINK, TREE_OTHER };

// What stands at path; a symbolic link is TREE_LINK unless follow_links, when it is what it
// points to (TREE_NONE for a link that points nowhere). TREE_NONE also when it cannot be told;
// *error is then the system's reason. *identity is the file's (so that a walk that follows
// links can tell a directory it is already inside).
TreeKind platform_tree_kind(const char* path, bool follow_links, int* error,
                            TreeIdentity* identity);

// The names in a directory but "." and "..", in byte order. False with *error the system's
// reason when the directory cannot be read.
bool platform_directory_names(const char* path, std::vector<std::string>* names, int* error);
