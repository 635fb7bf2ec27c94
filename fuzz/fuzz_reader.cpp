// Arbitrary bytes through the public reader, as a program that links the library sees it. The
// first byte picks salvage (bit 0) and, unless its top bit says otherwise, the archive's length
// field is set to the bytes' size, so that most inputs get past the header into the entries.
// Whatever the bytes: every chunk that ulb_reader_read hands out holds 1 to ULB_MAX_BLOCK_LENGTH
// bytes, the most a caller's buffer is promised; an entry read to ULB_END with a verdict was
// handed exactly its decoded_size of bytes; the walk ends with ULB_END or an error that the
// reader then repeats; and decoding threads give the same entries, bytes and end as one thread.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ulb.h"

namespace {

// What a walk over the archive handed out, in order.
struct Walked {
    std::vector<uint64_t> facts;  // per entry: kind, offset, valid, partial, bytes, a digest
    int end;                      // ULB_END or the error that stopped the walk
    bool operator==(const Walked& other) const = default;
};

Walked walk(const uint8_t* data, size_t size, bool salvage, unsigned threads) {
    Walked walked{{}, ULB_END};
    ulb_reader* reader = ulb_reader_new();
    if (reader == nullptr) std::abort();
    ulb_reader_set_salvage(reader, salvage ? 1 : 0);
    ulb_reader_set_threads(reader, threads);
    int status = ulb_reader_open_memory(reader, data, size);
    const ulb_entry* entry = nullptr;
    while (status == ULB_OK && (status = ulb_reader_next(reader, &entry)) == ULB_OK) {
        walked.facts.push_back(static_cast<uint64_t>(entry->kind));
        walked.facts.push_back(entry->offset);
        if (entry->kind != ULB_KIND_ENTRY) continue;
        uint64_t bytes = 0, digest = 0;
        const void* chunk = nullptr;
        size_t chunk_size = 0;
        while ((status = ulb_reader_read(reader, &chunk, &chunk_size)) == ULB_OK) {
            if (chunk_size == 0 || chunk_size > ULB_MAX_BLOCK_LENGTH || chunk == nullptr)
                std::abort();
            const auto* p = static_cast<const uint8_t*>(chunk);
            for (size_t k = 0; k < chunk_size; ++k) digest = digest * 1099511628211u + p[k];
            bytes += chunk_size;
        }
        if (status == ULB_END) {
            if (entry->valid >= 0 && entry->decoded_size != bytes) std::abort();
            if (entry->partial && entry->valid != 0) std::abort();
            status = ULB_OK;
        }
        walked.facts.push_back(static_cast<uint64_t>(entry->valid + 1));
        walked.facts.push_back(static_cast<uint64_t>(entry->partial));
        walked.facts.push_back(bytes);
        walked.facts.push_back(digest);
    }
    walked.end = status;
    if (status == ULB_OK || status > ULB_END) std::abort();
    // A stopped reader says the same again.
    if (status != ULB_END && ulb_reader_next(reader, &entry) != status) std::abort();
    ulb_reader_free(reader);
    return walked;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    std::vector<uint8_t> archive(data + 1, data + size);
    if (!(choice & 0x80) && archive.size() >= 4) {
        const auto length = static_cast<uint32_t>(archive.size());
        for (int k = 0; k < 4; ++k) archive[k] = static_cast<uint8_t>(length >> (8 * k));
    }
    const bool salvage = (choice & 1) != 0;
    const Walked alone = walk(archive.data(), archive.size(), salvage, 1);
    if (!(walk(archive.data(), archive.size(), salvage, 3) == alone)) std::abort();
    return 0;
}
