// Runs a fuzz target's entry point over every file of a folder, so that each saved input
// (a crash once found, or a seed) stays a regression test without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    int replayed = 0;
    if (DIR* dir = opendir(argv[1])) {
        while (dirent* item = readdir(dir)) {
            if (item->d_name[0] == '.') continue;
            std::string path = std::string(argv[1]) + "/" + item->d_name;
            FILE* file = std::fopen(path.c_str(), "rb");
            if (!file) continue;
            std::vector<uint8_t> bytes;
            int c;
            while ((c = std::fgetc(file)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
            std::fclose(file);
            // An exact-size heap copy, so that an over-read hits the sanitizer's redzone.
            uint8_t* exact = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
            if (!bytes.empty()) std::memcpy(exact, bytes.data(), bytes.size());
            LLVMFuzzerTestOneInput(exact, bytes.size());
            std::free(exact);
            ++replayed;
        }
        closedir(dir);
    }
    // Also the empty input, which every target must survive.
    LLVMFuzzerTestOneInput(nullptr, 0);
    std::printf("replayed %d inputs\n", replayed);
    return 0;
}
