/* CPU-bound benchmark workloads, compiled unchanged for the host (native
 * leg) and for the guest (translated and qemu legs). Each returns a checksum
 * of its work so the three legs can be checked against one another. */
#ifndef KORVANE_BENCH_WORKLOADS_H
#define KORVANE_BENCH_WORKLOADS_H

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_WORKLOAD_COUNT 15

/* Runs workload index (0 crc32, 1 sort, 2 matmul, 3 strings, then, when
 * built with BENCH_CALL_WORKLOADS, the call-heavy ones of calls.c from 4 on
 * and the program-shaped ones of programs.c from 11 on) with its fixed
 * input and repeat count; returns the checksum (0 for an unknown index). */
unsigned bench_workload(unsigned index);
const char* bench_workload_name(unsigned index);
/* The same, compiled without the vectoriser (workloads_scalar.c). */
unsigned bench_workload_scalar(unsigned index);
/* The call-heavy workloads (calls.c), indexed from 0. */
unsigned bench_call_workload(unsigned index);
const char* bench_call_workload_name(unsigned index);
unsigned bench_call_workload_scalar(unsigned index);
const char* bench_call_workload_name_scalar(unsigned index);
/* The program-shaped workloads (programs.c), indexed from 0. */
unsigned bench_program_workload(unsigned index);
const char* bench_program_workload_name(unsigned index);
unsigned bench_program_workload_scalar(unsigned index);
const char* bench_program_workload_name_scalar(unsigned index);

#ifdef __cplusplus
}
#endif

#endif
