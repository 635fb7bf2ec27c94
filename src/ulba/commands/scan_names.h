// The names scan -x gives the archives it finds, which a mount of an image gives its folders.
#pragma once
#include <cstdint>
#include <string>

// The image's last component ("stdin" for "-", "image" for a name that has none).
std::string image_base(const std::string& image);
// "disk.img-1048576.ulb": what the image's files begin with, and where the archive began.
std::string saved_name(const std::string& prefix, uint64_t offset);
