#!/usr/bin/env python3
"""Host instructions per workload and leg of korvane_bench, counted by
valgrind (callgrind, no cache simulation) over one run of each leg.

    instructions.py --bench build/bench/korvane_bench [--only a,b] [--legs native,scalar,translated,qemu]
                    [--qemu QEMU_PPC --elf GUEST_ELF] [--jobs N (default $KORVANE_BENCH_JOBS or 4)]
                    [--keep DIR] [--split]

Counts are deterministic: the same binary gives the same figures on a
loaded machine. Only bench_measured_run is collected (loading the guest,
reading the ELF and start-up are not counted). The qemu leg counts the
whole qemu-ppc process (its translator and the code it generates) less a
run of the same ELF that returns at once (qemu's start-up). With --split the translated
leg's instructions are attributed to the host code that ran them, from the
debug information of each instruction (the chain of functions inlined
there, and for generated code the line of the chunk file):

  slice     the slice loop (run_slice and the counters it bumps)
  chain     the frame runner's chain decision at a link
  dispatch  the fresh dispatch (replacement consultation, host hook, table)
  chunk     the chunk dispatcher loop (guest_run_chunk and its callers, and
            the nested calls, guest_call_nested)
  switch    a body's entry switch over its slots
  entry     a body's entry: prologue, register loads, the alone wrappers
  exit      a body's exit: write-back and return, and the tests on the way
            to it (the budget test at a branch, the test of `alone`); on a
            line that holds a guest branch beside them, the instructions run
            as often as the line's most frequent one (the branch's own test)
            count as work
  work      everything else in generated code: the guest's own work
  runner    the rest of the frame runner (its per-iteration work)
  runtime   out-of-line runtime routines (slow memory paths, floating point)
  stubs     the benchmark's stand-ins for the devices the runner calls
  other     anything else (the harness, libc, libm)

The per-dispatch columns divide by the run's dispatch iterations (the
runner's iterations plus the links the chain granted): in `calls` nearly
every dispatch is a call into the library chunk or the return from it, so a
cross-chunk call and return costs two dispatches.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys
import tempfile

CATEGORIES = ["slice", "chain", "dispatch", "chunk", "switch", "entry", "exit", "work", "runner", "runtime",
              "stubs", "other"]

NAME_RULES = [
    (re.compile(r"chain_decision|runner_acts_at|runner_acts_in_range|callbacks_quiet|chain_adapter|"
                r"dispatch_chain_continue"), "chain"),
    (re.compile(r"dispatch_with|dispatch_once|translated_code|dispatch_guest_pc"), "dispatch"),
    (re.compile(r"run_slice|frame_slice|slice_detail::bump|report_spin|platform_execute_cpu_slice"), "slice"),
    (re.compile(r"guest_run_chunk|guest_call_nested|guest_call_in_chunk|guest_chunk_dispatch_|guest_empty_chunk|init_chunk_dispatcher"),
     "chunk"),
    (re.compile(r"^guest_block_"), "entry"),
    (re.compile(r"^(natrun_dispatch_replacement|dvd_vfs_|hle_callback|deliver_external_interrupt|ai_stream_audio|"
                r"video_next_event|gx_pipe_drain|frame_phase_|lua_error_trace|os_fpu_context)"), "stubs"),
    (re.compile(r"cpu_frame_run|handle_guest_exception|unmapped_recovery"), "runner"),
]
# The generated functions whose lines say what their code is (a routine's
# code inlined into its callers keeps its own lines, guest_inline_).
BODY = re.compile(r"^(guest_region_|guest_routine_|guest_body_|guest_loop_|guest_inline_)")
ADDRESS = re.compile(r"^0x[0-9a-f]+$")
LOADS_ONLY = re.compile(r"^(\w+ = cpu->[\w\[\]]+; ?)+$")
# A body that is its own entry function, and a routine's loads in front of its slots.
ENTRY_FUNCTION = re.compile(r"^(__attribute__\(\(noinline\)\) )?void guest_\w+_entry\(CpuState\* cpu")
ENTRY_LOADS = re.compile(r"^(\w+ = [^;]*cpu->[^;]*; ?)+(\w+ = [^;]+; ?)*goto E_[0-9A-F]+;$")


def run_one(bench, workload, leg, keep):
    out = os.path.join(keep, f"callgrind.{workload}.{leg}")
    cmd = ["valgrind", "--tool=callgrind", "--cache-sim=no", "--dump-instr=yes", "--dump-line=no",
           "--toggle-collect=bench_measured_run", f"--callgrind-out-file={out}", bench, "--measure", leg,
           "--only", workload]
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError(f"{workload} {leg}: exit {p.returncode}\n{p.stderr[-2000:]}")
    info = dict(kv.split("=", 1) for kv in p.stdout.split() if "=" in kv)
    return out, info


def run_qemu(qemu, elf, index, tag, keep):
    out = os.path.join(keep, f"callgrind.{tag}.qemu")
    cmd = ["valgrind", "--tool=callgrind", "--cache-sim=no", f"--callgrind-out-file={out}", qemu, "-cpu", "750",
           elf] + ["x"] * index
    p = subprocess.run(cmd, capture_output=True)
    if p.returncode != 0 or len(p.stdout) != 4:
        raise RuntimeError(f"qemu {tag}: exit {p.returncode}\n{p.stderr[-2000:].decode(errors='replace')}")
    return out, {"checksum": p.stdout.hex().upper()}


def parse_callgrind(path):
    """Self cost per (object, function, address); the total."""
    obs, fns = {}, {}
    ob = fn = None
    addr = 0
    skip_next = False
    costs = {}
    total = 0

    def name(table, rest):
        m = re.match(r"\((\d+)\)(?: (.*))?", rest)
        if not m:
            return rest
        if m.group(2) is not None:
            table[m.group(1)] = m.group(2)
        return table.get(m.group(1), "?")

    with open(path) as f:
        for line in f:
            c = line[0]
            if c in "0123456789+-*":
                parts = line.split()
                pos = parts[0]
                if pos.startswith("0x"):
                    addr = int(pos, 16)
                elif pos[0] == "+":
                    addr += int(pos[1:], 16) if pos[1:].startswith("0x") else int(pos[1:])
                elif pos[0] == "-":
                    addr -= int(pos[1:], 16) if pos[1:].startswith("0x") else int(pos[1:])
                if skip_next:
                    skip_next = False
                    continue
                ir = int(parts[1]) if len(parts) > 1 else 0
                key = (ob, fn, addr)
                costs[key] = costs.get(key, 0) + ir
                total += ir
            elif line.startswith("ob="):
                ob = name(obs, line[3:].strip())
            elif line.startswith("fn="):
                fn = name(fns, line[3:].strip())
            elif line.startswith("cob="):
                name(obs, line[4:].strip())
            elif line.startswith("cfn="):
                name(fns, line[4:].strip())
            elif line.startswith("calls="):
                skip_next = True
    return costs, total


def symbol_address(binary, symbol):
    out = subprocess.run(["nm", binary], capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == symbol:
            return int(parts[0], 16)
    raise RuntimeError(f"{symbol} not in {binary}")


def inline_chains(binary, addrs):
    """addr -> [(function, file, line)], innermost first."""
    if not addrs:
        return {}
    p = subprocess.run(["addr2line", "-e", binary, "-f", "-i", "-C", "-a"], input="\n".join(hex(a) for a in addrs),
                       capture_output=True, text=True)
    chains, cur = {}, None
    lines = p.stdout.splitlines()
    i = 0
    while i < len(lines):
        if ADDRESS.match(lines[i]):
            cur = chains.setdefault(int(lines[i], 16), [])
            i += 1
            continue
        func = lines[i]
        file, _, lno = (lines[i + 1] if i + 1 < len(lines) else "??:0").rpartition(":")
        lno = lno.split()[0] if lno else "0"
        cur.append((func, file, int(lno) if lno.isdigit() else 0))
        i += 2
    return chains


_files = {}


def source_line(file, lno):
    if file not in _files:
        try:
            with open(file) as f:
                _files[file] = f.read().splitlines()
        except OSError:
            _files[file] = []
    lines = _files[file]
    return lines[lno - 1].strip() if 0 < lno <= len(lines) else ""


def body_category(text):
    """The part of a body a line of generated code belongs to; 'exit?' for a
    line that holds an exit beside a test."""
    if not text:
        return "work"
    if text.startswith("switch (pc") or text == "guest_enter_any:" or text.startswith("default:") or \
            text == "return;":
        return "switch"
    if text.startswith("if (pc - ") or text.startswith("GUEST_ENTER(") or text == "G_trap:" or \
            text.startswith("const u32 slot = guest_entry_slot(") or text.startswith("if (slot >= "):
        return "switch"
    if re.match(r"^N_[0-9A-F]+:", text):
        return "entry"
    if text.startswith("case "):
        return "entry" if "= cpu->" in text else "switch"
    if "static void guest_" in text or ENTRY_FUNCTION.match(text) or text.startswith("(void)alone") or \
            text.startswith("constexpr bool alone") or text == "(void)pc;" or text.startswith("GUEST_LOCALS") or \
            LOADS_ONLY.match(text) or ENTRY_LOADS.match(text):
        return "entry"
    if text == "}":
        return "exit"
    if "GUEST_WB" in text and "return" in text:
        return "exit?" if "if (" in text else "exit"
    return "work"


def classify(chain, obj_is_bench):
    if not obj_is_bench or not chain:
        return "other", None
    for func, file, lno in chain:
        base = func.split("(")[0]
        short = base.rsplit("::", 1)[-1]
        if BODY.match(short):
            return body_category(source_line(file, lno)), (file, lno)
        for rule, cat in NAME_RULES:
            if rule.search(base):
                return cat, None
    func, file, _ = chain[-1]
    if "/cpu/" in file or "/recompiled/" in file:
        return "runtime", None
    return "other", None


def split_costs(binary, costs, base):
    bench_name = os.path.basename(binary)
    addrs = sorted({a for (ob, fn, a) in costs if ob and os.path.basename(ob) == bench_name})
    chains = inline_chains(binary, [a - base for a in addrs])
    by_cat = {c: 0 for c in CATEGORIES}
    mixed = {}  # (file, line) -> [(count, addr)] of lines with a test beside an exit
    for (ob, fn, a), ir in costs.items():
        is_bench = bool(ob) and os.path.basename(ob) == bench_name
        cat, where = classify(chains.get(a - base, []), is_bench)
        if cat == "exit?":
            mixed.setdefault(where, []).append(ir)
            continue
        by_cat[cat] += ir
    # An instruction of such a line run as often as the line's most frequent
    # one is the guest branch's test; the ones run less often are the way
    # out (budget and alone tests, write-back). A line whose instructions all
    # ran equally often left every time it ran.
    for irs in mixed.values():
        top = max(irs)
        if all(x == top for x in irs):
            by_cat["exit"] += sum(irs)
        else:
            for x in irs:
                by_cat["work" if x == top else "exit"] += x
    return by_cat


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bench", required=True)
    ap.add_argument("--only", default="")
    ap.add_argument("--legs", default="native,scalar,translated,qemu")
    ap.add_argument("--jobs", type=int, default=int(os.environ.get("KORVANE_BENCH_JOBS", "4")))
    ap.add_argument("--keep", default="")
    ap.add_argument("--split", action="store_true")
    ap.add_argument("--qemu", default="")
    ap.add_argument("--elf", default="")
    args = ap.parse_args()

    names = subprocess.run([args.bench, "--list"], capture_output=True, text=True).stdout.split()
    index = {w: i for i, w in enumerate(names)}
    if args.only:
        want = args.only.split(",")
        unknown = [w for w in want if w not in names]
        if unknown:
            sys.exit(f"instructions.py: unknown workload(s) {','.join(unknown)}; known: {' '.join(names)}")
        names = want
    legs = args.legs.split(",")
    if "qemu" in legs and not (args.qemu and args.elf):
        legs.remove("qemu")
    keep = args.keep or tempfile.mkdtemp(prefix="korvane_instr_")
    os.makedirs(keep, exist_ok=True)

    jobs = [(w, leg) for w in names for leg in legs]
    results = {}

    def submit(pool, w, leg):
        if leg == "qemu":
            return pool.submit(run_qemu, args.qemu, args.elf, index.get(w, len(index)), w, keep)
        return pool.submit(run_one, args.bench, w, leg, keep)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {submit(pool, w, leg): (w, leg) for (w, leg) in jobs}
        if "qemu" in legs:
            futures[submit(pool, "start-up", "qemu")] = ("start-up", "qemu")
        for fut in concurrent.futures.as_completed(futures):
            results[futures[fut]] = fut.result()

    base = None
    ok = True
    print(f"host instructions (valgrind, one run per leg; millions), {args.bench}")
    qemu_startup = parse_callgrind(results[("start-up", "qemu")][0])[1] if "qemu" in legs else 0
    print(f"{'workload':<11} {'native':>9} {'scalar':>9} {'translated':>11} {'qemu':>9} {'tr/nat':>7} {'tr/scal':>7} "
          f"{'qemu/tr':>7} {'dispatches':>11} {'per disp':>9}")
    splits = {}
    per_dispatch = {}
    for w in names:
        row = {}
        sums = set()
        disp = 0
        for leg in legs:
            path, info = results[(w, leg)]
            costs, total = parse_callgrind(path)
            row[leg] = total - qemu_startup if leg == "qemu" else total
            sums.add(info.get("checksum"))
            if leg == "translated":
                disp = int(info.get("dispatch_iterations", "0"))
                if args.split:
                    if base is None:
                        first = min(a for (ob, fn, a) in costs if fn and fn.startswith("bench_measured_run"))
                        base = first - symbol_address(args.bench, "bench_measured_run")
                    splits[w] = (split_costs(args.bench, costs, base), disp)
        tr, nat, sc, qe = row.get("translated"), row.get("native"), row.get("scalar"), row.get("qemu")
        if tr and disp:
            per_dispatch[w] = tr / disp
        mismatch = len(sums) != 1
        ok = ok and not mismatch

        def m(x):
            return f"{x / 1e6:.1f}" if x is not None else "-"

        def ratio(a, b):
            return f"{a / b:.2f}" if a and b else "-"
        print(f"{w:<11} {m(nat):>9} {m(sc):>9} {m(tr):>11} {m(qe):>9} {ratio(tr, nat):>7} {ratio(tr, sc):>7} "
              f"{ratio(qe, tr):>7} "
              f"{disp if tr else '-':>11} {(f'{tr / disp:.0f}' if tr and disp else '-'):>9}"
              f"{'  MISMATCH' if mismatch else ''}")
    if splits:
        print()
        print("translated leg by host code, instructions per dispatch iteration")
        print(f"{'workload':<11} " + " ".join(f"{c:>8}" for c in CATEGORIES))
        for w in names:
            if w not in splits:
                continue
            by_cat, disp = splits[w]
            print(f"{w:<11} " + " ".join(f"{by_cat[c] / disp:>8.1f}" if disp else f"{'-':>8}" for c in CATEGORIES))
    if "calls" in per_dispatch:
        print(f"\ncalls: {2 * per_dispatch['calls']:.0f} host instructions per cross-chunk call and return "
              f"(two dispatch iterations)")
    print(f"\n(callgrind files in {keep})")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
