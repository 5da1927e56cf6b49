// The translator's top level: DOL bytes in, generated files out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/translate/ir/body.h"

namespace kt {

struct GeneratedFile {
  std::string name;  // file name inside the output folder
  std::string text;
};

struct TranslateResult {
  std::vector<GeneratedFile> files;
  // Instructions without a translation, in address order. When there is any,
  // the program must be refused: the files are not a faithful translation.
  std::vector<UntranslatedInsn> untranslated;
  u32 code_windows = 0;
  // Loop functions emitted (the chosen loops less the ones that run as loop
  // copies instead), as the manifest's loop_functions lists them.
  u32 loop_functions = 0;
  // Hook sites whose code does not have the charges the kernels expect; the
  // translation is unusable when this is not empty.
  std::vector<std::string> errors;
  // Set (one sentence) when the translation could not be completed, for
  // example a file's text that ran out of memory: nothing may be written.
  std::string failure;
};


struct TranslateOptions {
  // Emit the native hook sites (tools/translate/hook_sites.h). A
  // translation without them is correct too, only slower.
  bool hooks = true;
  // Region bodies of up to eight windows, entered by the chunk dispatchers,
  // with local jumps between their windows. Off: the dispatchers call the
  // block functions, one window per body. Both give the same guest state,
  // cpu.pc and budget at every stop.
  bool regions = true;
  // Inside the loop copies of bodies with floating point: the
  // floating-point registers and the FPSCR in locals, with the exact
  // single-precision add, subtract, multiply and multiply-add carried out
  // inline for finite results. Off: every floating-point instruction works
  // on the record and calls its runtime routine. Both give the same guest
  // state (the FPSCR included) wherever anything can read it.
  bool fp_locals = true;
  // A bctr through a switch table goes on at the table's targets inside
  // its body as a dispatch chain link taken in place, where the chain
  // grants it. Off: every bctr leaves for the dispatcher (the tables still
  // name leaders, so the charges are the same). Both give the same guest
  // state, time base and dispatch iterations at every stop.
  bool tables = true;
  // A call through CTR (bctrl) whose target, at run time, lies in the
  // caller's own chunk goes on there in place as the dispatch chain link a
  // fresh dispatch of the target would take: in the caller's body entered
  // afresh, or as a nested host call of another body, its return going on
  // in place. Off: every call through CTR leaves for the dispatcher. Both give the
  // same guest state, time base and dispatch iterations at every stop.
  bool ctr_calls = true;
  // A compare whose field only the branch right after it reads before the
  // field is written again (or written back) becomes a host compare and
  // jump, the field built only on the branch's edges where it is live. Off:
  // every compare builds its field. Both give the same guest state, time
  // base and dispatch iterations at every stop.
  bool lazy_cr = true;
  // With lazy CR: in the large bodies whose entries load what they need,
  // record forms leave their field 0 pending over the body's flow
  // (plan_cr_links, Region::cr_flow) where some way drops it unbuilt
  // (--cr-flow=records: the compares stay linked to their branch). Off:
  // the record forms build their field at once. Both give the same guest
  // state, time base and dispatch iterations at every stop.
  bool cr_flow = true;
  // With cr_flow: the compares pending over the flow too where some way
  // drops them, linked elsewhere (--cr-flow=on, the default).
  bool cr_flow_compares = true;
  // With regions: the integer code windows of each chunk also cut into
  // large bodies (whole functions, up to kMaxLargeWindows windows), each
  // entered only where control arrives from outside its own flow, which
  // the chunk loop picks per slot; every other slot is entered through the
  // window's own body of one window. Off: the regions alone. Both give the
  // same guest state, time base and dispatch iterations at every stop.
  bool large_bodies = true;
  // A direct call made as a nested host call of a small leaf routine's own
  // body runs the routine's code in the caller's body instead, on the
  // caller's locals (plan_inline_calls): the same links, charges, budget
  // tests and write-backs at the same guest points, without the host call,
  // the callee's entry loads and the caller's write-back and reload around
  // it. Off: such calls enter the routine's body. Both give the same guest
  // state, time base and dispatch iterations at every stop.
  bool inline_routines = true;
  // Compile units the chunk files are spread over (unit_000.cpp ...), 1 to
  // kMaxCompileUnits (units.h): the build's list of sources names that many.
  u32 units = 1;
};

// Generates every file for an analysed program: the code of the init chunk
// and of every chunk that holds code ("chunk_init.inc", "chunk_NNN.inc"; a
// chunk without code gets no file, its handler and dispatcher going to
// "tables.cpp"), the compile units that include them ("unit_000.cpp" ...,
// options.units of them), "tables.cpp" and "manifest.json" (the options and
// which chunks each compile unit includes), in that order.
void translate_program(const Program& prog, TranslateResult* out, const TranslateOptions& options = {});

// Writes a file only when its content differs from what is on disk,
// through a temporary file renamed into place. Returns false on an I/O error
// (errno tells which; the file is left as it was and the temporary one
// removed); *written tells whether it was rewritten.
bool write_if_changed(const std::string& path, const std::string& text, bool* written);

}  // namespace kt
