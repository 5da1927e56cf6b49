// The function emitter: guest block functions, guest loop functions, chunk
// dispatchers, the tables and the manifest. Instruction bodies come from the
// template modules; branches are emitted here because they shape the exits.
#include "tools/translate/emit.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "tools/translate/emit_hooks.h"
#include "tools/translate/translate.h"

namespace kt {

// ---------------------------------------------------------------- Emitter

void Emitter::line(const std::string& text) {
  *out_ += in_loop_ ? "    " : "      ";
  *out_ += text;
  *out_ += '\n';
}

void Emitter::linef(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  line(buf);
}

std::string Emitter::gpr(int n) { return "cpu->gpr[" + std::to_string(n) + "]"; }
std::string Emitter::gpr_or0(int n) const { return n == 0 ? std::string("0u") : gpr(n); }

std::string Emitter::hex(u32 v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08Xu", v);
  return buf;
}

void Emitter::store_pc() { line("cpu->pc = " + hex(in_.addr) + ";"); }

void Emitter::leave() {
  leaves_ = true;
  line("return;");
}

void Emitter::leave_if_exception() {
  leaves_ = true;
  line("if (cpu->exception) return;");
}

void Emitter::fallback() {
  leaves_ = true;
  linef("cpu->pc = %s; ppc_unhandled_instruction(cpu, %s, %s); return;", hex(in_.addr).c_str(),
        hex(in_.word).c_str(), hex(in_.addr).c_str());
}

namespace {

// The illegal-instruction program exception at address a, then leave.
std::string raise_illegal(u32 a) { return "ppc_raise_program(cpu, PROGRAM_ILLEGAL, " + Emitter::hex(a) + "); return;"; }

}  // namespace

void Emitter::illegal() {
  leaves_ = true;
  line(raise_illegal(in_.addr));
}

// ---------------------------------------------------------- classification

namespace {

bool spr_is_inline(u16 spr) {
  return spr == 1 || spr == 8 || spr == 9 || spr == 26 || spr == 27 || (spr >= 912 && spr <= 920);
}

}  // namespace

bool insn_is_fallback(const Insn& in) {
  switch (in.op) {
    case Op::mfspr: case Op::mtspr: return !spr_is_inline(in.spr);
    case Op::dcbst: case Op::dcbf: case Op::dcbi: case Op::icbi:
      return true;
    default:
      return false;
  }
}

namespace {

// Emits one non-branch instruction; returns false when it has no
// translation. Such an instruction gets the illegal-instruction raise as a
// stand-in, but the translator refuses the program: under the runtime's
// fallback hook it would silently do nothing.
bool emit_body(Emitter& e) {
  const Insn& in = e.insn();
  bool done = false;
  switch (in.cls) {
    case InsnClass::Integer: done = emit_int(e); break;
    case InsnClass::LoadStore: done = emit_loadstore(e); break;
    case InsnClass::Float: done = emit_fp(e); break;
    case InsnClass::Paired: done = emit_ps(e); break;
    case InsnClass::System: done = emit_system(e); break;
    default: break;
  }
  if (done) return true;
  if (insn_is_fallback(in)) {
    e.fallback();
    return true;
  }
  e.illegal();
  return false;
}

}  // namespace

TemplateTraits template_traits(const Insn& in) {
  TemplateTraits t;
  t.fallback = insn_is_fallback(in);
  if (in.cls == InsnClass::Branch) {
    t.may_leave = true;
    return t;
  }
  std::string scratch;
  Emitter e(in, &scratch, false);
  emit_body(e);
  t.may_leave = e.leaves();
  return t;
}

// ------------------------------------------------------------- functions

namespace {

std::string hx(u32 v) { return Emitter::hex(v); }

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

std::string label(u32 a) { return fmt("L_%08X", a); }
std::string block_name(u32 a) { return fmt("guest_block_%08X", a); }
std::string loop_name(u32 a) { return fmt("guest_loop_%08X", a); }
std::string unit_suffix(u32 u) { return u == 0 ? std::string("init") : fmt("%03u", u - 1); }
std::string empty_name(u32 u) { return u == 0 ? std::string("guest_empty_init") : "guest_empty_chunk_" + unit_suffix(u); }
std::string dispatcher_name(u32 u) {
  return u == 0 ? std::string("init_chunk_dispatcher") : "guest_chunk_dispatch_" + unit_suffix(u);
}

// The condition of a conditional branch: statements to run first (the CTR
// decrement) and the truth expression.
struct BranchCond {
  std::string pre;
  std::string cond;  // empty: always taken
};

BranchCond branch_cond(const Insn& in) {
  BranchCond c;
  if (in.op == Op::b) return c;
  const u8 bo = in.bo();
  std::string parts;
  if (!(bo & 4)) {
    c.pre = "cpu->ctr -= 1u; ";
    parts = (bo & 2) ? "cpu->ctr == 0u" : "cpu->ctr != 0u";
  }
  if (!(bo & 16)) {
    const std::string bit = fmt("(cpu->cr & 0x%08Xu)", 0x80000000u >> in.bi());
    const std::string t = (bo & 8) ? bit + " != 0u" : bit + " == 0u";
    parts = parts.empty() ? t : "(" + parts + ") && (" + t + ")";
  }
  c.cond = parts;
  return c;
}

struct UnitCtx {
  const Program& p;
  u32 unit;
  u32 start, end;
  const HookPlan& hooks;
};

// The exit of a taken direct branch from A to T inside a block function of
// window [ws, we).
std::string direct_exit(const UnitCtx& u, const Insn& in, u32 ws, u32 we, std::set<u32>* labels) {
  const u32 a = in.addr, t = in.target;
  const std::string stop = "if (cpu->budget <= -256) { cpu->pc = " + hx(t) + "; return; } ";
  if (t - u.start >= u.end - u.start || (t & 3u)) return "cpu->pc = " + hx(t) + "; return;";
  if (u.p.tb_wait[slot_of(a)]) return "cpu->pc = " + hx(t) + "; return;";
  if (t >= ws && t < we) {
    labels->insert(t);
    return (t > a ? std::string() : stop) + "goto " + label(t) + ";";
  }
  return (t > a ? std::string() : stop) + "*next = " + hx(t) + "; return;";
}

void emit_branch(const UnitCtx& u, const Insn& in, u32 ws, u32 we, std::set<u32>* labels, std::string* out) {
  const BranchCond c = branch_cond(in);
  const std::string link = in.lk ? "cpu->lr = " + hx(in.addr + 4) + "; " : std::string();
  std::string taken;
  std::string pre = c.pre;
  switch (in.op) {
    case Op::b:
    case Op::bc:
      pre += link;
      taken = direct_exit(u, in, ws, we, labels);
      break;
    case Op::bclr:
      pre += "const u32 t = cpu->lr & ~3u; " + link;
      taken = "cpu->pc = t; *next = 1u; return;";
      break;
    default:  // bcctr
      pre = "const u32 t = cpu->ctr & ~3u; " + pre + link;
      taken = "cpu->pc = t; return;";
      break;
  }
  *out += "      { " + pre;
  if (c.cond.empty())
    *out += taken;
  else
    *out += "if (" + c.cond + ") { " + taken + " }";
  *out += " }\n";
}

struct Counters {
  std::map<u32, UntranslatedInsn>* untranslated;  // by address
};

void emit_insn(const Insn& in, bool in_loop, std::string* out, Counters& cnt) {
  Emitter e(in, out, in_loop);
  if (!emit_body(e)) (*cnt.untranslated)[in.addr] = {in.addr, in.word, insn_text(in)};
}

void emit_loop_function(const UnitCtx& u, const LoopInfo& l, std::string* out, Counters& cnt) {
  *out += "// loop " + hx(l.head) + " .. " + hx(l.back_edge) + "\n";
  *out += "static void " + loop_name(l.head) + "(CpuState* cpu) {\n  for (;;) {\n";
  *out += fmt("    cpu->budget -= %u;\n", l.charge);
  for (u32 a = l.head; a < l.back_edge; a += 4) {
    *out += hook_code_store_pc(u.hooks, slot_of(a), true);
    emit_insn(u.p.insns[slot_of(a)], true, out, cnt);
    *out += hook_code_after(u.hooks, slot_of(a), true);
  }
  const BranchCond c = branch_cond(u.p.insns[slot_of(l.back_edge)]);
  *out += "    " + c.pre + "if (!(" + (c.cond.empty() ? std::string("true") : c.cond) + ")) { cpu->pc = " +
          hx(l.back_edge + 4) + "; return; }\n";
  *out += "    if (cpu->budget <= -256) { cpu->pc = " + hx(l.head) + "; return; }\n  }\n}\n\n";
}

void emit_block_function(const UnitCtx& u, const Window& w, std::string* out, Counters& cnt) {
  const Program& p = u.p;
  std::set<u32> labels;
  std::string body;
  for (u32 a = w.start; a < w.end; a += 4) {
    const u32 s = slot_of(a);
    body += fmt("    case 0x%Xu:\n", a - w.start);
    body += "    @" + label(a) + "@\n";  // resolved below when the label is used
    if (p.illegal[s]) {
      // A text word that is no instruction: reaching it raises the program
      // exception there, as on the processor. It carries no charge.
      body += fmt("      // 0x%08X: not an instruction\n", p.words[s]);
      body += "      " + raise_illegal(a) + "\n";
      continue;
    }
    if (!p.code[s]) continue;
    const Insn& in = p.insns[s];
    const int li = p.loop_at_head[s];
    if (li >= 0) {
      const LoopInfo& l = p.loops[static_cast<size_t>(li)];
      const u32 after = l.back_edge + 4;
      std::string cont;
      if (after >= w.start && after < w.end) {
        labels.insert(after);
        cont = "goto " + label(after) + ";";
      } else if (after < u.end) {
        cont = "*next = " + hx(after) + "; return;";
      } else {
        cont = "return;";
      }
      body += "      " + loop_name(l.head) + "(cpu); if (cpu->pc != " + hx(after) + ") return; " + cont + "\n";
      continue;
    }
    body += "      // " + insn_text(in) + "\n";
    if (p.leader[s] && p.charge[s]) body += fmt("      cpu->budget -= %u;\n", p.charge[s]);
    body += hook_code_before(u.hooks, s);
    if (in.cls == InsnClass::Branch) {
      emit_branch(u, in, w.start, w.end, &labels, &body);
    } else {
      body += hook_code_store_pc(u.hooks, s, false);
      emit_insn(in, false, &body, cnt);
      body += hook_code_after(u.hooks, s, false);
    }
  }
  // Resolve label placeholders.
  std::string resolved;
  resolved.reserve(body.size());
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t at = body.find("    @L_", pos);
    if (at == std::string::npos) {
      resolved.append(body, pos, std::string::npos);
      break;
    }
    resolved.append(body, pos, at - pos);
    const size_t end = body.find("@\n", at + 5);
    const u32 a = static_cast<u32>(std::stoul(body.substr(at + 7, 8), nullptr, 16));
    if (labels.count(a)) resolved += "    " + label(a) + ":\n";
    pos = end + 2;
  }
  *out += "void " + block_name(w.start) + "(CpuState* cpu, u32 pc, u32* next) {\n";
  *out += "  (void)next;\n";
  *out += "  switch (pc - " + hx(w.start) + ") {\n    default:\n      return;\n";
  *out += resolved;
  *out += "      break;\n  }\n";
  if (w.end < u.end)
    *out += "  *next = " + hx(w.end) + ";\n}\n\n";
  else
    *out += "  cpu->pc = " + hx(w.end) + ";\n}\n\n";
}

std::string emit_unit_file(const Program& p, const HookPlan& hooks, u32 unit, Counters& cnt) {
  const UnitCtx u{p, unit, unit_start(unit), unit_end(unit), hooks};
  std::string out;
  out += "// Translated guest code of " +
         (unit == 0 ? std::string("the init chunk") : fmt("chunk %u", unit - 1)) + fmt(" (0x%08X-0x%08X).\n", u.start, u.end - 4);
  out += "// Generated by korvane_translate; do not edit.\n";
  out += "#include \"recompiled/guest_support.h\"\n" + hook_includes(hooks, unit) + "\n";
  for (const LoopInfo& l : p.loops)
    if (unit_of(l.head) == unit) emit_loop_function(u, l, &out, cnt);
  for (const Window& w : p.windows)
    if (w.unit == unit && w.has_code) emit_block_function(u, w, &out, cnt);
  out += "void " + empty_name(unit) + "(CpuState* cpu, u32 pc, u32* next) {\n";
  out += "  guest_empty_window(cpu, pc, next, " + hx(u.start) + ", " + hx(u.end) + ");\n}\n\n";
  const std::vector<u32>& ls = p.link_sets[unit];
  if (!ls.empty()) {
    out += "static const u32 kLinkSet[] = {";
    for (size_t i = 0; i < ls.size(); ++i) out += (i % 8 == 0 ? "\n    " : " ") + hx(ls[i]) + ",";
    out += "\n};\n\n";
  }
  u32 windows = 0;
  for (const Window& w : p.windows) windows += w.unit == unit;
  out += "void " + dispatcher_name(unit) + "(CpuState* cpu) {\n";
  out += fmt("  static const GuestChunkInfo info = {%s, %s, %uu, 0u, &guest_block_table[%u], %s, %zuu, 0u};\n",
             hx(u.start).c_str(), hx(u.end - 4).c_str(), windows, table_index_of(u.start),
             ls.empty() ? "nullptr" : "kLinkSet", ls.size());
  out += "  guest_run_chunk(cpu, info);\n}\n";
  return out;
}

std::string emit_tables_file(const Program& p) {
  std::string out;
  out += "// Block table and chunk dispatcher tables of the translated guest code.\n";
  out += "// Generated by korvane_translate; do not edit.\n";
  out += "#include \"recompiled/guest_support.h\"\n\n";
  for (const Window& w : p.windows)
    if (w.has_code) out += "void " + block_name(w.start) + "(CpuState*, u32, u32*);\n";
  for (u32 u = 0; u < kUnits; ++u) {
    out += "void " + empty_name(u) + "(CpuState*, u32, u32*);\n";
    if (u) out += "void " + dispatcher_name(u) + "(CpuState*);\n";
  }
  std::vector<std::string> table(kTableEntries, "nullptr");
  for (const Window& w : p.windows) table[w.table_index] = w.has_code ? block_name(w.start) : empty_name(w.unit);
  out += fmt("\nconst GuestBlockFn guest_block_table[%u] = {\n", kTableEntries);
  for (u32 i = 0; i < kTableEntries; ++i) out += "    " + table[i] + ",\n";
  out += "};\n\n";
  for (const char* name : {"guest_chunk_dispatch_table", "guest_chunk_dispatch_table_ref"}) {
    out += fmt("const ChunkDispatcherFn %s[%u] = {\n", name, kChunks);
    for (u32 u = 1; u < kUnits; ++u) out += "    " + dispatcher_name(u) + ",\n";
    out += "};\n\n";
  }
  return out;
}

std::string emit_manifest(const Program& p, const TranslateResult& r) {
  std::ostringstream o;
  auto h = [](u32 v) { return fmt("\"0x%08X\"", v); };
  o << "{\n  \"windows\": " << p.windows.size() << ",\n  \"code_windows\": " << r.code_windows << ",\n";
  o << "  \"entry\": " << h(p.entry) << ",\n";
  o << "  \"code_free_windows\": [";
  bool first = true;
  for (const Window& w : p.windows)
    if (!w.has_code) {
      o << (first ? "" : ",") << h(w.start);
      first = false;
    }
  o << "],\n  \"leaders\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.leader[s] && p.code[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"address\": " << h(addr_of(s)) << ", \"charge\": " << p.charge[s] << "}";
      first = false;
    }
  o << "\n  ],\n  \"link_sets\": [";
  for (u32 u = 0; u < kUnits; ++u) {
    o << (u ? ",\n    " : "\n    ") << "{\"chunk\": \"" << unit_suffix(u) << "\", \"returns\": [";
    for (size_t i = 0; i < p.link_sets[u].size(); ++i) o << (i ? "," : "") << h(p.link_sets[u][i]);
    o << "]}";
  }
  o << "\n  ],\n  \"loop_functions\": [";
  for (size_t i = 0; i < p.loops.size(); ++i)
    o << (i ? ",\n    " : "\n    ") << "{\"head\": " << h(p.loops[i].head) << ", \"back_edge\": " << h(p.loops[i].back_edge)
      << ", \"charge\": " << p.loops[i].charge << "}";
  o << "\n  ],\n  \"qualifying_loops\": " << p.qualifying_loops.size() << ",\n  \"time_base_waits\": [";
  first = true;
  for (u32 s = 0; s < kSlots; ++s)
    if (p.tb_wait[s]) {
      o << (first ? "\n    " : ",\n    ") << "{\"branch\": " << h(addr_of(s)) << ", \"target\": " << h(p.insns[s].target) << "}";
      first = false;
    }
  o << "\n  ]\n}\n";
  return o.str();
}

}  // namespace

void translate_program(const Program& p, TranslateResult* r, const TranslateOptions& options) {
  r->files.clear();
  r->untranslated.clear();
  r->code_windows = 0;
  HookPlan hooks;
  plan_hooks(p, options.hooks, &hooks);
  r->errors = hooks.errors;
  for (const Window& w : p.windows) r->code_windows += w.has_code;
  std::map<u32, UntranslatedInsn> untranslated;
  Counters cnt{&untranslated};
  for (u32 u = 0; u < kUnits; ++u) r->files.push_back({"chunk_" + unit_suffix(u) + ".cpp", emit_unit_file(p, hooks, u, cnt)});
  for (const auto& [addr, insn] : untranslated) r->untranslated.push_back(insn);
  r->files.push_back({"tables.cpp", emit_tables_file(p)});
  r->files.push_back({"manifest.json", emit_manifest(p, *r)});
}

bool write_if_changed(const std::string& path, const std::string& text, bool* written) {
  *written = false;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream ss;
      ss << in.rdbuf();
      if (ss.str() == text) return true;
    }
  }
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) return false;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  *written = true;
  return true;
}

}  // namespace kt
