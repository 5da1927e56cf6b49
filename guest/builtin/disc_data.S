/*
 * The file the end-to-end run reads from the disc ("kvdemo.bin"): assembled
 * for the guest (big-endian) and written out as raw bytes of .data.
 *   +0   "KVDM", width 32, height 32, format 4 (RGB565), padding to 32 bytes
 *   +32  the texture: 32 x 32 RGB565 texels in 4 x 4 tiles, rows of tiles
 *        left to right, a checkerboard of 8-texel squares (orange, white)
 *   +2080 trailer: "KVDM", the sum of the texture's half-words, padding
 */
#define ORANGE 0xFD04
#define WHITE 0xF79E

  .data
  .long 0x4B56444D, 32, 32, 4, 0, 0, 0, 0

  .set sum, 0
  .set ty, 0
  .rept 8
    .set tx, 0
    .rept 8
      .set row, 0
      .rept 4
        .set col, 0
        .rept 4
          .set x, tx * 4 + col
          .set y, ty * 4 + row
          .set texel, ORANGE + (((x >> 3) ^ (y >> 3)) & 1) * (WHITE - ORANGE)
          .short texel
          .set sum, sum + texel
          .set col, col + 1
        .endr
        .set row, row + 1
      .endr
      .set tx, tx + 1
    .endr
    .set ty, ty + 1
  .endr

  .long 0x4B56444D, sum, 0, 0, 0, 0, 0, 0
