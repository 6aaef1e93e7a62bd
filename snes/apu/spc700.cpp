#include "snes/apu/spc700.h"

#include <array>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "snes/apu/apu.h"
#include "snes/apu/dsp.h"

const u8 kSpcCycles[256] = {
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 6, 8,   // 0x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 4, 6,   // 1x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 4, 5, 4,   // 2x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 6, 5, 2, 2, 3, 8,   // 3x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 6, 6,   // 4x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 4, 5, 2, 2, 4, 3,   // 5x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 4, 5, 5,   // 6x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 6,   // 7x
    2, 8, 4, 5, 3, 4, 3, 6, 2, 6, 5, 4, 5, 2, 4, 5,   // 8x
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 12, 5,  // 9x
    3, 8, 4, 5, 3, 4, 3, 6, 2, 6, 4, 4, 5, 2, 4, 4,   // Ax
    2, 8, 4, 5, 4, 5, 5, 6, 5, 5, 5, 5, 2, 2, 3, 4,   // Bx
    3, 8, 4, 5, 4, 5, 4, 7, 2, 5, 6, 4, 5, 2, 4, 9,   // Cx
    2, 8, 4, 5, 5, 6, 6, 7, 4, 5, 5, 5, 2, 2, 6, 3,   // Dx
    2, 8, 4, 5, 3, 4, 3, 6, 2, 4, 5, 3, 4, 3, 4, 3,   // Ex
    2, 8, 4, 5, 4, 5, 5, 6, 3, 4, 5, 4, 2, 2, 4, 3,   // Fx
};

namespace {

// Instruction trace (DROVANE_SPC_TRACE): the last 65536 (pc, opcode) pairs, dumped on a halt.
struct TraceEntry {
  u16 pc;
  u8 op;
};
EnvSwitch s_trace_switch{"DROVANE_SPC_TRACE"};
bool s_trace_on;
TraceEntry *s_trace;
u16 s_trace_pos;
u32 s_trace_count;

void trace_refresh() {
  s_trace_on = env_switch_set(&s_trace_switch);
  if (s_trace_on && !s_trace) {
    s_trace = static_cast<TraceEntry *>(calloc(65536, sizeof(TraceEntry)));
    if (!s_trace) s_trace_on = false;
  }
}

void trace_dump_halt(u16 pc, u8 op) {
  fprintf(stderr, "[spc] HALT at pc=%04x opcode=%02x (%s) after %u traced insns\n", pc, op,
          op == 0xEF ? "SLEEP" : "STOP", s_trace_count);
  u16 first = u16(s_trace_pos - u16(s_trace_count));  // a full ring starts at the write position
  for (u32 k = 0; k < s_trace_count; k++) {
    const TraceEntry &e = s_trace[u16(first + k)];
    fprintf(stderr, "[spc] %04x: %02x\n", e.pc, e.op);
  }
  s_trace_count = 0;
}

// RAM and the boot ROM directly; only the I/O page $F0-$FF goes through the board.
inline u8 rd(Spc700 *s, u16 a) {
  if ((a & 0xFFF0) == 0x00F0) [[unlikely]] return apu_spc_read(s->apu, a);
  return apu_spc_read_memory(s->apu, a);
}
inline void wr(Spc700 *s, u16 a, u8 v) {
  if ((a & 0xFFF0) != 0x00F0) [[likely]] {
    s->apu->ram[a] = v;
    return;
  }
  apu_spc_write(s->apu, a, v);
}
inline u8 fetch(Spc700 *s) { return rd(s, s->pc++); }
inline u16 fetch16(Spc700 *s) {
  u8 lo = fetch(s);
  return u16(lo | (fetch(s) << 8));
}
inline u16 dp(const Spc700 *s, u8 offset) { return u16((s->p ? 0x100 : 0) | offset); }
// A direct-page word: the high byte comes from the next offset in the same page.
inline u16 dp_word(Spc700 *s, u8 offset) {
  u8 lo = rd(s, dp(s, offset));
  return u16(lo | (rd(s, dp(s, u8(offset + 1))) << 8));
}
inline void nz(Spc700 *s, u8 v) {
  s->n = v >> 7;
  s->z = v == 0;
}
inline void push(Spc700 *s, u8 v) {
  wr(s, u16(0x100 | s->sp), v);
  s->sp--;
}
inline u8 pop(Spc700 *s) {
  s->sp++;
  return rd(s, u16(0x100 | s->sp));
}
inline void push16(Spc700 *s, u16 v) {
  push(s, u8(v >> 8));
  push(s, u8(v));
}
inline u16 pop16(Spc700 *s) {
  u8 lo = pop(s);
  return u16(lo | (pop(s) << 8));
}
inline void branch(Spc700 *s, bool taken) {
  i8 rel = i8(fetch(s));
  if (taken) {
    s->pc = u16(s->pc + rel);
    s->cycles += 2;
  }
}

// Operand addresses of the A-register forms in columns 4-7: even rows d, !a, (X), [d+X];
// odd rows d+X, !a+X, !a+Y, [d]+Y.
[[gnu::always_inline]] inline u16 operand_address(Spc700 *s, bool odd_row, u8 column) {
  if (!odd_row) {
    switch (column) {
      case 4: return dp(s, fetch(s));
      case 5: return fetch16(s);
      case 6: return dp(s, s->x);
      default: return dp_word(s, u8(fetch(s) + s->x));
    }
  }
  switch (column) {
    case 4: return dp(s, u8(fetch(s) + s->x));
    case 5: return u16(fetch16(s) + s->x);
    case 6: return u16(fetch16(s) + s->y);
    default: return u16(dp_word(s, fetch(s)) + s->y);
  }
}

// Read-modify-write operands: column B is d (even rows) or d+X (odd rows), column C is !a.
[[gnu::always_inline]] inline u16 rmw_address(Spc700 *s, u8 op) {
  if ((op & 15) == 0xC) return fetch16(s);
  return ((op >> 4) & 1) ? dp(s, u8(fetch(s) + s->x)) : dp(s, fetch(s));
}

enum AluOp { kOr, kAnd, kEor, kCmp, kAdc, kSbc };

[[gnu::always_inline]] inline u8 adc(Spc700 *s, u8 a, u8 b) {
  int r = a + b + s->c;
  s->h = ((a & 15) + (b & 15) + s->c) > 15;
  s->v = ((~(a ^ b) & (a ^ r)) & 0x80) != 0;
  s->c = r > 0xFF;
  nz(s, u8(r));
  return u8(r);
}

[[gnu::always_inline]] inline void compare(Spc700 *s, u8 a, u8 b) {
  s->c = a >= b;
  nz(s, u8(a - b));
}

// Returns the result to store; for kCmp only the flags change and `a` comes back.
[[gnu::always_inline]] inline u8 alu(Spc700 *s, int op, u8 a, u8 b) {
  u8 r;
  switch (op) {
    case kOr: r = a | b; break;
    case kAnd: r = a & b; break;
    case kEor: r = a ^ b; break;
    case kCmp: compare(s, a, b); return a;
    case kAdc: return adc(s, a, b);
    default: return adc(s, a, u8(~b));
  }
  nz(s, r);
  return r;
}

// Shifts and rotates: 0 ASL, 1 ROL, 2 LSR, 3 ROR.
[[gnu::always_inline]] inline u8 shift(Spc700 *s, int kind, u8 v) {
  u8 r;
  switch (kind) {
    case 0: r = u8(v << 1); s->c = v >> 7; break;
    case 1: r = u8((v << 1) | s->c); s->c = v >> 7; break;
    case 2: r = v >> 1; s->c = v & 1; break;
    default: r = u8((v >> 1) | (s->c << 7)); s->c = v & 1; break;
  }
  nz(s, r);
  return r;
}

inline void store_ya_flags(Spc700 *s, u16 w) {
  s->a = u8(w);
  s->y = u8(w >> 8);
  s->n = (w >> 15) & 1;
  s->z = w == 0;
}

// A 13-bit absolute address with a 3-bit bit number.
struct BitOperand {
  u16 address;
  u8 bit;
};
inline BitOperand fetch_bit_operand(Spc700 *s) {
  u16 w = fetch16(s);
  return BitOperand{u16(w & 0x1FFF), u8(w >> 13)};
}

[[gnu::always_inline]] inline void ex_misc(Spc700 *s, u8 op);

}  // namespace

u8 spc_get_psw(const Spc700 *s) {
  return u8((s->n ? 0x80 : 0) | (s->v ? 0x40 : 0) | (s->p ? 0x20 : 0) | (s->b ? 0x10 : 0) | (s->h ? 0x08 : 0) |
            (s->i ? 0x04 : 0) | (s->z ? 0x02 : 0) | (s->c ? 0x01 : 0));
}

void spc_set_psw(Spc700 *s, u8 psw) {
  s->n = (psw >> 7) & 1;
  s->v = (psw >> 6) & 1;
  s->p = (psw >> 5) & 1;
  s->b = (psw >> 4) & 1;
  s->h = (psw >> 3) & 1;
  s->i = (psw >> 2) & 1;
  s->z = (psw >> 1) & 1;
  s->c = psw & 1;
}

Spc700 *spc_new(Apu *apu) {
  Spc700 *s = static_cast<Spc700 *>(calloc(1, sizeof(Spc700)));
  if (s) s->apu = apu;
  trace_refresh();
  return s;
}

void spc_free(Spc700 *spc) { free(spc); }

void spc_reset(Spc700 *s) {
  s->a = s->x = s->y = s->sp = 0;
  u8 lo = rd(s, 0xFFFE);
  s->pc = u16(lo | (rd(s, 0xFFFF) << 8));
  s->c = s->z = s->v = s->n = s->i = s->h = s->p = s->b = 0;
  s->halted = 0;
  s->cycles = 0;
  s->wait.valid = 0;
  trace_refresh();
}

namespace {

// One handler per opcode: with the opcode a constant, the decode below folds away and each
// handler is the straight code of its instruction.
template <u8 op>
void exec(Spc700 *s) {
  constexpr u8 row = op >> 4, col = op & 15;
  const bool odd = row & 1;

  // The arithmetic block: rows 0-B, columns 4-9, one operation per pair of rows.
  if (row <= 0xB && col >= 4 && col <= 9) {
    int kind = row >> 1;
    if (col <= 7) {
      u8 m = rd(s, operand_address(s, odd, col));
      s->a = alu(s, kind, s->a, m);
    } else if (col == 8 && !odd) {
      s->a = alu(s, kind, s->a, fetch(s));
    } else {
      u8 src;
      u16 dst;
      if (col == 9 && !odd) {  // dd,ds
        src = rd(s, dp(s, fetch(s)));
        dst = dp(s, fetch(s));
      } else if (col == 8) {  // d,#i
        src = fetch(s);
        dst = dp(s, fetch(s));
      } else {  // (X),(Y)
        src = rd(s, dp(s, s->y));
        dst = dp(s, s->x);
      }
      u8 m = rd(s, dst);
      u8 r = alu(s, kind, m, src);
      if (kind != kCmp) wr(s, dst, r);
    }
    return;
  }

  // Stores and loads of A: rows C/D store, E/F load, columns 4-7.
  if (row >= 0xC && col >= 4 && col <= 7) {
    u16 a = operand_address(s, odd, col);
    if (row <= 0xD) {
      rd(s, a);  // stores read their destination first
      wr(s, a, s->a);
    } else {
      s->a = rd(s, a);
      nz(s, s->a);
    }
    return;
  }

  switch (col) {
    case 0:
      if (odd) {
        static const u8 kFlagSel[8] = {0, 0, 1, 1, 2, 2, 3, 3};  // N, V, C, Z by pairs
        u8 f = kFlagSel[row >> 1];
        u8 flag = f == 0 ? s->n : f == 1 ? s->v : f == 2 ? s->c : s->z;
        bool want = (row & 2) != 0;  // BMI, BVS, BCS, BEQ branch on a set flag
        branch(s, flag == want);
        return;
      }
      switch (row) {
        case 0x0: return;                    // NOP
        case 0x2: s->p = 0; return;          // CLRP
        case 0x4: s->p = 1; return;          // SETP
        case 0x6: s->c = 0; return;          // CLRC
        case 0x8: s->c = 1; return;          // SETC
        case 0xA: s->i = 1; return;          // EI
        case 0xC: s->i = 0; return;          // DI
        default: s->v = 0; s->h = 0; return; // CLRV
      }
    case 1: {  // TCALL n
      push16(s, s->pc);
      u16 vec = u16(0xFFDE - 2 * row);
      u8 lo = rd(s, vec);
      s->pc = u16(lo | (rd(s, u16(vec + 1)) << 8));
      return;
    }
    case 2: {  // SET1 / CLR1 d.bit
      u16 a = dp(s, fetch(s));
      u8 m = rd(s, a);
      u8 mask = u8(1 << (row >> 1));
      wr(s, a, odd ? u8(m & ~mask) : u8(m | mask));
      return;
    }
    case 3: {  // BBS / BBC d.bit, rel
      u8 m = rd(s, dp(s, fetch(s)));
      bool set = (m >> (row >> 1)) & 1;
      branch(s, odd ? !set : set);
      return;
    }
    default:
      ex_misc(s, op);
      return;
  }
}

[[gnu::always_inline]] inline void ex_misc(Spc700 *s, u8 op) {
  switch (op) {
    // Compares of X and Y.
    case 0xC8: compare(s, s->x, fetch(s)); return;
    case 0xAD: compare(s, s->y, fetch(s)); return;
    case 0x1E: compare(s, s->x, rd(s, fetch16(s))); return;
    case 0x3E: compare(s, s->x, rd(s, dp(s, fetch(s)))); return;
    case 0x5E: compare(s, s->y, rd(s, fetch16(s))); return;
    case 0x7E: compare(s, s->y, rd(s, dp(s, fetch(s)))); return;

    // Shifts and rotates (rows 0-7 for ASL/ROL/LSR/ROR), increments and decrements of memory.
    case 0x0B: case 0x2B: case 0x4B: case 0x6B:
    case 0x0C: case 0x2C: case 0x4C: case 0x6C:
    case 0x1B: case 0x3B: case 0x5B: case 0x7B: {
      u16 a = rmw_address(s, op);
      wr(s, a, shift(s, op >> 5, rd(s, a)));
      return;
    }
    case 0x1C: case 0x3C: case 0x5C: case 0x7C: s->a = shift(s, op >> 5, s->a); return;
    case 0x8B: case 0x8C: case 0x9B:
    case 0xAB: case 0xAC: case 0xBB: {
      u16 a = rmw_address(s, op);
      u8 r = u8(rd(s, a) + (op >= 0xAB ? 1 : -1));
      nz(s, r);
      wr(s, a, r);
      return;
    }
    case 0x9C: s->a--; nz(s, s->a); return;
    case 0xBC: s->a++; nz(s, s->a); return;
    case 0x1D: s->x--; nz(s, s->x); return;
    case 0x3D: s->x++; nz(s, s->x); return;
    case 0xDC: s->y--; nz(s, s->y); return;
    case 0xFC: s->y++; nz(s, s->y); return;

    // Word operations on a direct-page pair.
    case 0x1A: case 0x3A: {  // DECW, INCW
      u8 o = fetch(s);
      u16 w = u16(dp_word(s, o) + (op == 0x3A ? 1 : -1));
      wr(s, dp(s, o), u8(w));
      wr(s, dp(s, u8(o + 1)), u8(w >> 8));
      s->n = (w >> 15) & 1;
      s->z = w == 0;
      return;
    }
    case 0x5A: {  // CMPW YA,d
      u16 w = dp_word(s, fetch(s));
      u16 ya = u16((s->y << 8) | s->a);
      u16 r = u16(ya - w);
      s->c = ya >= w;
      s->n = (r >> 15) & 1;
      s->z = r == 0;
      return;
    }
    case 0x7A: {  // ADDW YA,d
      u16 w = dp_word(s, fetch(s));
      u32 ya = u32((s->y << 8) | s->a);
      u32 r = ya + w;
      s->c = r > 0xFFFF;
      s->h = ((ya & 0xFFF) + (w & 0xFFF)) > 0xFFF;
      s->v = ((~(ya ^ w) & (ya ^ r)) & 0x8000) != 0;
      store_ya_flags(s, u16(r));
      return;
    }
    case 0x9A: {  // SUBW YA,d
      u16 w = dp_word(s, fetch(s));
      i32 ya = (s->y << 8) | s->a;
      i32 r = ya - w;
      s->c = r >= 0;
      s->h = ((ya & 0xFFF) - (w & 0xFFF)) >= 0;
      s->v = (((ya ^ w) & (ya ^ r)) & 0x8000) != 0;
      store_ya_flags(s, u16(r));
      return;
    }
    case 0xBA: {  // MOVW YA,d
      u8 o = fetch(s);
      s->a = rd(s, dp(s, o));
      s->y = rd(s, dp(s, u8(o + 1)));
      s->n = s->y >> 7;
      s->z = (s->a | s->y) == 0;
      return;
    }
    case 0xDA: {  // MOVW d,YA
      u8 o = fetch(s);
      rd(s, dp(s, o));
      wr(s, dp(s, o), s->a);
      wr(s, dp(s, u8(o + 1)), s->y);
      return;
    }

    // Register moves.
    case 0x5D: s->x = s->a; nz(s, s->x); return;
    case 0x7D: s->a = s->x; nz(s, s->a); return;
    case 0x9D: s->x = s->sp; nz(s, s->x); return;
    case 0xBD: s->sp = s->x; return;
    case 0xDD: s->a = s->y; nz(s, s->a); return;
    case 0xFD: s->y = s->a; nz(s, s->y); return;
    case 0x8D: s->y = fetch(s); nz(s, s->y); return;
    case 0xCD: s->x = fetch(s); nz(s, s->x); return;
    case 0xE8: s->a = fetch(s); nz(s, s->a); return;

    // Loads of X and Y.
    case 0xE9: s->x = rd(s, fetch16(s)); nz(s, s->x); return;
    case 0xF8: s->x = rd(s, dp(s, fetch(s))); nz(s, s->x); return;
    case 0xF9: s->x = rd(s, dp(s, u8(fetch(s) + s->y))); nz(s, s->x); return;
    case 0xEB: s->y = rd(s, dp(s, fetch(s))); nz(s, s->y); return;
    case 0xEC: s->y = rd(s, fetch16(s)); nz(s, s->y); return;
    case 0xFB: s->y = rd(s, dp(s, u8(fetch(s) + s->x))); nz(s, s->y); return;
    case 0xBF: s->a = rd(s, dp(s, s->x)); s->x++; nz(s, s->a); return;  // MOV A,(X)+

    // Stores of X and Y, and the other memory moves.
    case 0xC9: case 0xD8: case 0xD9: case 0xCB: case 0xCC: case 0xDB: {
      u16 a;
      switch (op) {
        case 0xC9: case 0xCC: a = fetch16(s); break;
        case 0xD8: case 0xCB: a = dp(s, fetch(s)); break;
        case 0xD9: a = dp(s, u8(fetch(s) + s->y)); break;
        default: a = dp(s, u8(fetch(s) + s->x)); break;
      }
      rd(s, a);
      wr(s, a, (op == 0xC9 || op == 0xD8 || op == 0xD9) ? s->x : s->y);
      return;
    }
    case 0x8F: {  // MOV d,#i
      u8 v = fetch(s);
      u16 a = dp(s, fetch(s));
      rd(s, a);
      wr(s, a, v);
      return;
    }
    case 0xFA: {  // MOV dd,ds: no read of the destination
      u8 v = rd(s, dp(s, fetch(s)));
      wr(s, dp(s, fetch(s)), v);
      return;
    }
    case 0xAF: wr(s, dp(s, s->x), s->a); s->x++; return;  // MOV (X)+,A: no read either

    // Stack.
    case 0x0D: push(s, spc_get_psw(s)); return;
    case 0x2D: push(s, s->a); return;
    case 0x4D: push(s, s->x); return;
    case 0x6D: push(s, s->y); return;
    case 0x8E: spc_set_psw(s, pop(s)); return;
    case 0xAE: s->a = pop(s); return;
    case 0xCE: s->x = pop(s); return;
    case 0xEE: s->y = pop(s); return;

    // Test-and-set/clear against A.
    case 0x0E: case 0x4E: {
      u16 a = fetch16(s);
      u8 m = rd(s, a);
      nz(s, u8(s->a - m));
      wr(s, a, op == 0x0E ? u8(m | s->a) : u8(m & ~s->a));
      return;
    }

    // Single-bit operations on the carry.
    case 0x0A: case 0x2A: case 0x4A: case 0x6A: case 0x8A: case 0xAA: {
      BitOperand m = fetch_bit_operand(s);
      u8 bit = (rd(s, m.address) >> m.bit) & 1;
      switch (op) {
        case 0x0A: s->c |= bit; break;
        case 0x2A: s->c |= bit ^ 1; break;
        case 0x4A: s->c &= bit; break;
        case 0x6A: s->c &= bit ^ 1; break;
        case 0x8A: s->c ^= bit; break;
        default: s->c = bit; break;
      }
      return;
    }
    case 0xCA: {  // MOV1 m.b,C
      BitOperand m = fetch_bit_operand(s);
      u8 v = rd(s, m.address);
      v = u8((v & ~(1 << m.bit)) | (s->c << m.bit));
      wr(s, m.address, v);
      return;
    }
    case 0xEA: {  // NOT1 m.b
      BitOperand m = fetch_bit_operand(s);
      wr(s, m.address, u8(rd(s, m.address) ^ (1 << m.bit)));
      return;
    }
    case 0xED: s->c ^= 1; return;  // NOTC

    // Branches, jumps and calls.
    case 0x2F: {  // BRA: its count includes the jump
      i8 rel = i8(fetch(s));
      s->pc = u16(s->pc + rel);
      return;
    }
    case 0x2E: {  // CBNE d,rel
      u8 m = rd(s, dp(s, fetch(s)));
      branch(s, s->a != m);
      return;
    }
    case 0xDE: {  // CBNE d+X,rel
      u8 m = rd(s, dp(s, u8(fetch(s) + s->x)));
      branch(s, s->a != m);
      return;
    }
    case 0x6E: {  // DBNZ d,rel
      u16 a = dp(s, fetch(s));
      u8 m = u8(rd(s, a) - 1);
      wr(s, a, m);
      branch(s, m != 0);
      return;
    }
    case 0xFE: s->y--; branch(s, s->y != 0); return;  // DBNZ Y,rel
    case 0x5F: s->pc = fetch16(s); return;            // JMP !a
    case 0x1F: {                                      // JMP [!a+X]
      u16 a = u16(fetch16(s) + s->x);
      u8 lo = rd(s, a);
      s->pc = u16(lo | (rd(s, u16(a + 1)) << 8));
      return;
    }
    case 0x3F: {  // CALL !a
      u16 t = fetch16(s);
      push16(s, s->pc);
      s->pc = t;
      return;
    }
    case 0x4F: {  // PCALL u
      u8 u = fetch(s);
      push16(s, s->pc);
      s->pc = u16(0xFF00 | u);
      return;
    }
    case 0x0F: {  // BRK
      push16(s, s->pc);
      push(s, spc_get_psw(s));
      s->b = 1;
      s->i = 0;
      u8 lo = rd(s, 0xFFDE);
      s->pc = u16(lo | (rd(s, 0xFFDF) << 8));
      return;
    }
    case 0x6F: s->pc = pop16(s); return;  // RET
    case 0x7F:                            // RETI
      spc_set_psw(s, pop(s));
      s->pc = pop16(s);
      return;

    // Multiply, divide, decimal adjust, nibble exchange.
    case 0xCF: {
      u16 r = u16(s->y * s->a);
      s->a = u8(r);
      s->y = u8(r >> 8);
      nz(s, s->y);
      return;
    }
    case 0x9E: {  // DIV YA,X: a zero divisor gives $FF with the old A in Y
      u32 ya = u32((s->y << 8) | s->a);
      u8 old_a = s->a, old_y = s->y;
      s->h = (s->x & 15) <= (old_y & 15);
      u32 q;
      if (s->x != 0) {
        q = ya / s->x;
        s->y = u8(ya % s->x);
      } else {
        q = 0xFFFF;
        s->y = old_a;
      }
      s->a = u8(q);
      s->v = q > 255;
      nz(s, s->a);
      return;
    }
    case 0xDF:  // DAA
      if (s->c || s->a > 0x99) {
        s->a = u8(s->a + 0x60);
        s->c = 1;
      }
      if (s->h || (s->a & 15) > 9) s->a = u8(s->a + 6);
      nz(s, s->a);
      return;
    case 0xBE:  // DAS
      if (!s->c || s->a > 0x99) {
        s->a = u8(s->a - 0x60);
        s->c = 0;
      }
      if (!s->h || (s->a & 15) > 9) s->a = u8(s->a - 6);
      nz(s, s->a);
      return;
    case 0x9F: s->a = u8((s->a >> 4) | (s->a << 4)); nz(s, s->a); return;  // XCN

    case 0xEF:  // SLEEP
    case 0xFF:  // STOP
      s->halted = 1;
      return;
    default:
      return;  // every opcode is covered above
  }
}

using ExecFn = void (*)(Spc700 *);

template <size_t... op>
constexpr std::array<ExecFn, 256> exec_table(std::index_sequence<op...>) {
  return {&exec<u8(op)>...};
}

constexpr std::array<ExecFn, 256> kExec = exec_table(std::make_index_sequence<256>{});

}  // namespace

namespace {

[[gnu::always_inline]] inline u8 run_one(Spc700 *s) {
  s->cycles = 0;
  if (s->halted) return 1;
  u16 at = s->pc;
  u8 op = fetch(s);
  if (s_trace_on) {
    s_trace[s_trace_pos++] = TraceEntry{at, op};
    if (s_trace_count < 65536) s_trace_count++;
  }
  s->cycles = kSpcCycles[op];
  kExec[op](s);
  if (s->halted && s_trace_on) trace_dump_halt(at, op);
  return s->cycles;
}

}  // namespace

u8 spc_run_opcode(Spc700 *s) {
  s->wait.valid = 0;  // whatever runs here is no longer the remembered wait
  return run_one(s);
}

namespace {

// The cycles of one turn of a wait loop that has just gone round once, or 0: a read-only test
// of one byte (an input port or RAM) and a conditional branch taken back to it. Nothing in a
// batch changes what the test reads, and beyond it only a port write changes a port, so every
// later turn does the same as this one (the same flags, the same register value, nothing new
// for the port trace) and only the time moves on.
u32 spin_turn_cycles(Spc700 *s, u16 test_at, u16 branch_at, bool *on_port) {
  if (s->pc != test_at || (test_at & 0xFF00) == 0) return 0;  // page 0 code could hit I/O
  const u8 branch = rd(s, branch_at);
  if ((branch & 0x1F) != 0x10) return 0;  // BPL BMI BVC BVS BCC BCS BNE BEQ
  const u8 op = rd(s, test_at);
  u8 offset;
  switch (op) {
    case 0x78:  // CMP d,#i
      if (branch_at - test_at != 3) return 0;
      offset = rd(s, u16(test_at + 2));
      break;
    case 0x64: case 0x3E: case 0x7E:  // CMP A/X/Y,d
    case 0xE4: case 0xF8: case 0xEB:  // MOV A/X/Y,d
      if (branch_at - test_at != 2) return 0;
      offset = rd(s, u16(test_at + 1));
      break;
    default:
      return 0;
  }
  const u16 a = dp(s, offset);
  *on_port = (a & 0xFFF0) == 0x00F0;
  if (*on_port && (a < 0xF4 || a > 0xF7)) return 0;  // of the I/O page only the input ports are pure
  const u8 test_cycles = kSpcCycles[op], branch_cycles = u8(kSpcCycles[branch] + 2);

  // Remembered for later batches, unless its code runs off the top of memory into page 0.
  SpcWait &w = s->wait;
  w.code_len = u8(branch_at - test_at + 2);
  w.valid = test_at <= 0xFFFF - w.code_len;
  if (w.valid) {
    w.on_port = *on_port;
    w.test_at = test_at;
    w.branch_at = branch_at;
    w.address = a;
    w.value = *on_port ? s->apu->input_ports[a - 0xF4] : apu_spc_read_memory(s->apu, a);
    w.test_cycles = test_cycles;
    w.branch_cycles = branch_cycles;
    for (u32 k = 0; k < w.code_len; k++) w.code[k] = apu_spc_read_memory(s->apu, u16(test_at + k));
    memcpy(&w.registers, &s->a, sizeof w.registers);
    memcpy(&w.flags, &s->c, sizeof w.flags);
    w.epoch = s->apu->input_epoch;
  }
  return test_cycles + branch_cycles;
}

static_assert(offsetof(Spc700, sp) == offsetof(Spc700, a) + 3 && offsetof(Spc700, b) == offsetof(Spc700, c) + 7,
              "the registers and the flags are compared as one word each");

// Whether the core stands in its remembered wait, at the test or at the branch, with the
// registers and flags as the turn left them (the branch then goes back to the test as it did).
// The memory the wait runs from and reads can only have changed under it through the echo
// buffer: the core has run nothing else since.
bool wait_unchanged(const Spc700 *s) {
  const SpcWait &w = s->wait;
  if (!w.valid || (s->pc != w.test_at && s->pc != w.branch_at) || s_trace_on) return false;
  u32 registers;
  u64 flags;
  memcpy(&registers, &s->a, sizeof registers);
  memcpy(&flags, &s->c, sizeof flags);
  if (registers != w.registers || flags != w.flags) return false;
  if (s->apu->dsp->echo_write)
    for (u32 k = 0; k < w.code_len; k++)
      if (apu_spc_read_memory(s->apu, u16(w.test_at + k)) != w.code[k]) return false;
  return true;
}

// ... and whether its test would read what it read then, with no port write since.
bool wait_test_unchanged(const Spc700 *s) {
  const SpcWait &w = s->wait;
  const Apu *apu = s->apu;
  if (w.on_port) return w.epoch == apu->input_epoch && apu->input_ports[w.address - 0xF4] == w.value;
  return !apu->dsp->echo_write || apu_spc_read_memory(apu, w.address) == w.value;
}

// The cycles of the whole turns that fit in span. Most batches are shorter than a turn, and
// they skip the division.
inline u32 whole_turns(u32 span, u32 turn) { return span < turn ? 0 : span / turn * turn; }

// Goes on round the remembered wait from its test, `done` cycles into the batch, as the batch
// below would: whole turns up to the limit, then single instructions up to the budget.
u32 wait_run_on(Spc700 *s, u32 done, u32 budget, u32 limit) {
  const SpcWait &w = s->wait;
  const u32 turn = u32(w.test_cycles) + w.branch_cycles;
  if (done < limit) done += whole_turns(limit - done, turn);
  while (done < budget) {
    const bool at_test = s->pc == w.test_at;
    s->cycles = at_test ? w.test_cycles : w.branch_cycles;
    s->pc = at_test ? w.branch_at : w.test_at;
    done += s->cycles;
  }
  return done;
}

}  // namespace

u32 spc_run_batch(Spc700 *s, u32 budget, u32 port_wait_limit) {
  Apu *apu = s->apu;
  u32 done = 0;
  if (budget > 0 && !s->halted && wait_unchanged(s)) {
    const SpcWait &w = s->wait;
    if (s->pc == w.branch_at) {
      s->pc = w.test_at;
      s->cycles = w.branch_cycles;
      done = w.branch_cycles;
    }
    if (done < budget && wait_test_unchanged(s)) done = wait_run_on(s, done, budget, w.on_port ? port_wait_limit : budget);
    apu->timer_debt += done;
    if (done >= budget) return done;
  }
  s->wait.valid = 0;  // set again below if the core goes round a wait
  u16 last_at = 0;  // where the instruction before this one started; only meaningful after one
  bool have_last = false;
  while (done < budget) {
    if (s->halted) {  // a halted core spends its cycles one at a time; all at once is the same
      apu->timer_debt += budget - done;
      s->cycles = 0;
      return budget;
    }
    const u16 at = s->pc;
    const u8 c = run_one(s);
    apu->timer_debt += c;
    done += c;
    if (s->pc < at && have_last && !s_trace_on) {
      // Both halves of the turn ran in this batch, so the test saw what every turn will see.
      bool on_port = false;
      const u32 turn = spin_turn_cycles(s, last_at, at, &on_port);
      const u32 limit = on_port ? port_wait_limit : budget;
      if (turn && done < limit) {
        const u32 skip = whole_turns(limit - done, turn);  // whole turns that end by the limit
        apu->timer_debt += skip;
        done += skip;
      }
    }
    last_at = at;
    have_last = true;
  }
  return done;
}

void spc_do_opcode(Spc700 *s, u8 op) { kExec[op](s); }

void spc_save_load(Spc700 *s, StateStream *st) {
  state_field(st, s->a);
  state_field(st, s->x);
  state_field(st, s->y);
  state_field(st, s->sp);
  state_field(st, s->pc);
  state_field(st, s->c);
  state_field(st, s->z);
  state_field(st, s->v);
  state_field(st, s->n);
  state_field(st, s->i);
  state_field(st, s->h);
  state_field(st, s->p);
  state_field(st, s->b);
  state_field(st, s->halted);
  if (!state_stream_fills(st)) return;
  s->wait.valid = 0;
  // Flags from an image are added and shifted as 0 or 1.
  for (u8 *f : {&s->c, &s->z, &s->v, &s->n, &s->i, &s->h, &s->p, &s->b, &s->halted}) *f = *f != 0;
}
