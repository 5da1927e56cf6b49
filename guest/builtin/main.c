/*
 * main of the built-in guest program (the stand-in for the game's executable
 * when no DOL is given). Writes the integer work's results to the result
 * block from word 2 on and the floating-point work's from word 16. When the
 * game program has placed a disc's file table that holds the run's file, it
 * goes on with the end-to-end run (demo.c), which does not return; otherwise
 * it marks word 0 done and returns the checksum, which the start-up code
 * passes to the exit routine.
 */
#include "guest/builtin/demo.h"
#include "guest/builtin/work.h"
#include "guest/guest_addresses.h"

/* Floating-point and paired-single work (fp.S). */
void builtin_fp(uint32_t* out);

GUEST_PIN(80110818) int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  uint32_t* results = (uint32_t*)GUEST_RESULTS;
  uint32_t check = builtin_work(results + 2);
  builtin_fp(results + GUEST_RESULTS_FP_WORD);
  if (demo_disc_present()) demo_run();
  results[0] = GUEST_RESULTS_DONE;
  return (int)check;
}
