// Content hashes of entries, as archivists and examiners compare files: SHA-256 (the default),
// SHA-1, MD5 (OpenSSL's libcrypto) and zip's CRC-32 (zlib). The stored checksum is a sum over
// blocks and changes with where the blocks were cut; these depend on the bytes alone.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

enum DigestKind : unsigned char { DIGEST_NONE, DIGEST_SHA256, DIGEST_SHA1, DIGEST_MD5, DIGEST_CRC32 };

// "sha256", "sha1", "md5", "crc32": the kind, or DIGEST_NONE for another word.
DigestKind digest_kind(const std::string& name);

class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void start();
    void add(const void* data, size_t size);
    // The digest of the bytes since start(), in lower-case hex.
    std::string hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};
