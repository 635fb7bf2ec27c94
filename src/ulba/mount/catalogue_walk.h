// Filling the catalogue from the mounted file, before anything is mounted: the entries of an
// archive, what salvage recovers of one, or the archives that scan finds in an image, each a
// folder of its entries.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "front/platform/mount_files.h"
#include "ulba/mount/catalogue.h"

struct WalkOptions {
    bool salvage = false;  // what salvage recovers, damage looked past
    bool scan = false;     // the file as an image, even when it is an archive
    unsigned threads = 1;  // for salvage's and scan's search
    std::string image_name;  // the file as named, for the folders' names
};

struct WalkOutcome {
    int status = ULB_OK;        // a ULB_ status: the file cannot be mounted unless ULB_OK
    int system_error = 0;       // with ULB_E_READ
    std::string problem;        // why not, in words (the reader's)
    std::vector<std::string> warnings;  // damage met and looked past, said before mounting
    bool scanned = false;       // the file was taken as an image
};

// The catalogue of the file, its names indexed. The file is taken as an image when it is not
// an archive (its length field is not its size) and salvage was not asked for, or with scan.
WalkOutcome walk_catalogue(const PinnedArchive& file, const WalkOptions& options,
                           Catalogue* catalogue);
