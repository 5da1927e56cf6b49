// RVZ disc images: the compressed-format backend of the disc-image reader.
#pragma once

#include <cstddef>

#include "shared/types.h"

struct DiscImage;
struct RvzState;

// Called by disc_image_open once the RVZ magic matched. Fills the image size,
// chunk size, compression and the RVZ state; on failure writes one sentence
// into err and returns false.
bool rvz_open(DiscImage* img, char* err, size_t err_size);
// Reads len bytes at offset of the uncompressed disc (range already checked).
bool rvz_read(DiscImage* img, u64 offset, void* dst, u64 len);
// Frees the RVZ state; safe on a partly opened image.
void rvz_close(DiscImage* img);
