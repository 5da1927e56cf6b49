/* Compiled C for the switch fixture (-O2 for the 750): a byte-code machine
   whose switch the compiler lays out as a jump table, the shape of an
   interpreter's dispatch. */
typedef unsigned int u32;

enum { OP_HALT, OP_PUSH, OP_ADD, OP_MUL, OP_XOR, OP_DUP, OP_SWAP, OP_DROP, OP_JNZ, OP_DEC };

__attribute__((noinline)) static u32 vm_run(const u32 *code, u32 len, u32 x) {
  u32 st[16];
  u32 sp = 0, pc = 0, steps = 0;
  st[sp++] = x;
  while (pc < len && steps++ < 400) {
    switch (code[pc++]) {
      case OP_HALT: return sp ? st[sp - 1] : 0;
      case OP_PUSH: if (sp < 16 && pc < len) st[sp++] = code[pc]; ++pc; break;
      case OP_ADD: if (sp > 1) { --sp; st[sp - 1] += st[sp]; } break;
      case OP_MUL: if (sp > 1) { --sp; st[sp - 1] *= st[sp]; } break;
      case OP_XOR: if (sp > 1) { --sp; st[sp - 1] ^= st[sp] >> 3; } break;
      case OP_DUP: if (sp && sp < 16) { st[sp] = st[sp - 1]; ++sp; } break;
      case OP_SWAP: if (sp > 1) { const u32 t = st[sp - 1]; st[sp - 1] = st[sp - 2]; st[sp - 2] = t; } break;
      case OP_DROP: if (sp) --sp; break;
      case OP_JNZ: { const u32 t = pc < len ? code[pc] : len; ++pc; if (sp && st[--sp]) pc = t; } break;
      case OP_DEC: if (sp) st[sp - 1] -= 1; break;
      default: return 0xFFFFFFFFu;
    }
  }
  return sp ? st[sp - 1] : 0;
}

/* acc n, then n passes of acc = (acc ^ (acc * k >> 3)) + 3. */
static const u32 kProgram[] = {OP_PUSH, 6,  OP_SWAP, OP_DUP, OP_PUSH, 2654435761u, OP_MUL, OP_XOR, OP_PUSH, 3, OP_ADD,
                               OP_SWAP, OP_DEC, OP_DUP, OP_JNZ, 2, OP_DROP, OP_HALT};

u32 c_work(u32 seed) { return vm_run(kProgram, sizeof kProgram / sizeof kProgram[0], seed); }
