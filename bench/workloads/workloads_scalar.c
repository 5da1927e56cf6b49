/* The workloads again for the host under other names, built without the
 * vectoriser: the scalar native leg beside the vectorised one (the
 * translated code runs the guest's scalar instructions one by one). */
#define bench_workload bench_workload_scalar
#define bench_workload_name bench_workload_name_scalar
#define bench_call_workload bench_call_workload_scalar
#define bench_call_workload_name bench_call_workload_name_scalar
#define bench_program_workload bench_program_workload_scalar
#define bench_program_workload_name bench_program_workload_name_scalar
#include "bench/workloads/workloads.c"
#include "bench/workloads/calls.c"
#include "bench/workloads/programs.c"
