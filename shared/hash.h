// SHA-1 and SHA-256 digests (backed by nettle).
#pragma once

#include "shared/types.h"

constexpr size_t kSha1Size = 20;
constexpr size_t kSha256Size = 32;

bool hash_sha1(const void* data, size_t size, u8 out[kSha1Size]);
bool hash_sha256(const void* data, size_t size, u8 out[kSha256Size]);

// Incremental SHA-256 for data that arrives in pieces.
struct Sha256Stream {
  alignas(16) u8 state[128];
};
void hash_sha256_begin(Sha256Stream* s);
void hash_sha256_update(Sha256Stream* s, const void* data, size_t size);
void hash_sha256_end(Sha256Stream* s, u8 out[kSha256Size]);

// Lower-case hex of a digest into out (2 * size + 1 bytes).
void hash_to_hex(const u8* digest, size_t size, char* out);
