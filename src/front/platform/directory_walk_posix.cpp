/*
 * Answers a directory walk's two questions through stat or lstat and through readdir, leaving the
 * system's reason in *error on failure, and keeps no state between calls.
 */
#include "front/platform/directory_walk.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

TreeKind platform_tree_kind(const char* path, bool follow_links, int* error,
                            TreeIdentity* identity) {
    struct stat status;
    if ((follow_links ? stat(path, &status) : lstat(path, &status)) != 0) {
        *error = errno;
        return TREE_NONE;
    }
    *identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    if (S_ISREG(status.st_mode)) return TREE_FILE;
    if (S_ISDIR(status.st_mode)) return TREE_DIRECTORY;
    if (S_ISLNK(status.st_mode)) return TREE_LINK;
    return TREE_OTHER;
}

bool platform_directory_names(const char* path, std::vector<std::string>* names, int* error) {
    names->clear();
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        *error = errno;
        return false;
    }
    // readdir returns null both at the end and on failure, and only a failure sets errno, so it is
    // cleared first. Names read before a failure stay in *names.
    errno = 0;
    while (dirent* item = readdir(directory)) {
        std::string name = item->d_name;
        if (name != "." && name != "..") names->push_back(std::move(name));
    }
    *error = errno;
    closedir(directory);
    std::sort(names->begin(), names->end());
    return *error == 0;
}
