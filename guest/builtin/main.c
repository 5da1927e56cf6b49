/*
 * main of the built-in guest program (the stand-in for the game's executable
 * when no DOL is given). Writes the integer work's results to the result
 * block from word 2 on, marks word 0 done and returns the checksum, which the
 * start-up code passes to the exit routine.
 */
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
  results[0] = GUEST_RESULTS_DONE;
  return (int)check;
}
