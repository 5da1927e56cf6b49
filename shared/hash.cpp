/*
 * Computes SHA-1 and SHA-256 digests with Nettle and renders digests as hex. SHA-256 can also be
 * fed in pieces: begin must come first, then the updates in data order, then end.
 */
#include "shared/hash.h"

#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstdio>
#include <new>

static_assert(sizeof(sha256_ctx) <= sizeof(Sha256Stream::state), "Sha256Stream too small");

bool hash_sha1(const void* data, size_t size, u8 out[kSha1Size]) {
  if (!out || (!data && size)) return false;
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, size, static_cast<const uint8_t*>(data));
  sha1_digest(&ctx, kSha1Size, out);
  return true;
}

bool hash_sha256(const void* data, size_t size, u8 out[kSha256Size]) {
  if (!out || (!data && size)) return false;
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, size, static_cast<const uint8_t*>(data));
  sha256_digest(&ctx, kSha256Size, out);
  return true;
}

// Builds the context inside the caller's own bytes, so nothing is allocated or needs freeing; the
// assertion above guarantees that it fits.
void hash_sha256_begin(Sha256Stream* s) { sha256_init(new (s->state) sha256_ctx); }

void hash_sha256_update(Sha256Stream* s, const void* data, size_t size) {
  sha256_update(reinterpret_cast<sha256_ctx*>(s->state), size, static_cast<const uint8_t*>(data));
}

void hash_sha256_end(Sha256Stream* s, u8 out[kSha256Size]) {
  sha256_digest(reinterpret_cast<sha256_ctx*>(s->state), kSha256Size, out);
}

// Needs room for 2 * size + 1 characters at out; byte 0xAF becomes "af", high half first.
void hash_to_hex(const u8* digest, size_t size, char* out) {
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[2 * size] = '\0';
}
