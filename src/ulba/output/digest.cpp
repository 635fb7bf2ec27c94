#include "ulba/output/digest.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <new>

struct Digest::State {
    DigestKind kind;
    EVP_MD_CTX* context = nullptr;
    uLong crc = 0;
};

DigestKind digest_kind(const std::string& name) {
    if (name == "sha256") return DIGEST_SHA256;
    if (name == "sha1") return DIGEST_SHA1;
    if (name == "md5") return DIGEST_MD5;
    if (name == "crc32") return DIGEST_CRC32;
    return DIGEST_NONE;
}

static const EVP_MD* method_of(DigestKind kind) {
    switch (kind) {
        case DIGEST_SHA256: return EVP_sha256();
        case DIGEST_SHA1: return EVP_sha1();
        case DIGEST_MD5: return EVP_md5();
        default: return nullptr;
    }
}

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
    state_->kind = kind;
    if (kind != DIGEST_CRC32) {
        state_->context = EVP_MD_CTX_new();
        // The destructor does not run after this throw, but state_ is already built and frees
        // itself.
        if (state_->context == nullptr) throw std::bad_alloc();
    }
}

Digest::~Digest() {
    // The context is null for CRC-32, which needs none.
    if (state_->context != nullptr) EVP_MD_CTX_free(state_->context);
}

void Digest::start() {
    if (state_->kind == DIGEST_CRC32) {
        // With a null buffer zlib returns the initial value of the checksum.
        state_->crc = crc32(0L, Z_NULL, 0);
    } else if (EVP_DigestInit_ex(state_->context, method_of(state_->kind), nullptr) != 1) {
        throw std::bad_alloc();  // libcrypto fails here only when it cannot allocate
    }
}

void Digest::add(const void* data, size_t size) {
    if (state_->kind == DIGEST_CRC32) {
        // zlib counts in unsigned int; a block is 20000 bytes at most, but the caller may hand
        // over more.
        const auto* bytes = static_cast<const Bytef*>(data);
        while (size > 0) {
            // Pieces of at most 1 GiB fit in uInt, and feeding each result into the next call
            // gives the same CRC as one call would: 2.5 GiB takes three rounds.
            uInt n = size > (1u << 30) ? (1u << 30) : static_cast<uInt>(size);
            state_->crc = crc32(state_->crc, bytes, n);
            bytes += n;
            size -= n;
        }
        return;
    }
    EVP_DigestUpdate(state_->context, data, size);
}

std::string Digest::hex() {
    char text[2 * EVP_MAX_MD_SIZE + 1];
    if (state_->kind == DIGEST_CRC32) {
        std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(state_->crc));
        return text;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    // Each round writes two digits and a NUL that the next round overwrites; the extra byte in
    // text holds the last one.
    for (unsigned i = 0; i < length; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return std::string(text, 2 * length);
}
