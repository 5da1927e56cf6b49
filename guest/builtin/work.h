/*
 * The integer work of the built-in guest program. The same source is built
 * for the guest and for the host, so host tests know every result word the
 * guest must leave behind.
 */
#ifndef KORVANE_BUILTIN_WORK_H
#define KORVANE_BUILTIN_WORK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Number of result words builtin_work writes (results[0..BUILTIN_WORK_WORDS-1]). */
#define BUILTIN_WORK_WORDS 12

/* Fills results and returns a checksum over them. */
uint32_t builtin_work(uint32_t* results);

#ifdef __cplusplus
}
#endif

#endif
