// The 65816 instruction executor: operand fetch, addressing modes, the operations and their
// cycle accounting. One switch over the 256 opcodes; the modes are small helpers.
#include <cstdio>

#include "runtime/base/cpu65.h"

// Row = high nibble, column = low nibble.
const u8 kCpu65BaseCycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5,  // 0x
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5,  // 1x
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5,  // 2x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5,  // 3x
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5,  // 4x
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5,  // 5x
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5,  // 6x
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5,  // 7x
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5,  // 8x
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5,  // 9x
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5,  // Ax
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5,  // Bx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Cx
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5,  // Dx
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5,  // Ex
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5,  // Fx
};

namespace {

// The helpers below are tiny and used in hundreds of cases; the compiler's size limits would
// otherwise leave some of them as calls inside the opcode switch.
#define FORCE_INLINE [[gnu::always_inline]] inline

// The one operand value of PEA that clears Y before the push.
constexpr u16 kPeaClearsY = 0xC2AE;

// Vector addresses in bank 0. Each names a two-byte slot holding the 16-bit address of a handler,
// low byte first; cpu65_enter_vector reads the slot and continues there with PB = 0.
constexpr u16 kCopVector = 0xFFE4;
constexpr u16 kBrkVector = 0xFFE6;
constexpr u16 kEmulationBrkVector = 0xFFFE;
// Shared limit for the BRK diagnostic: g_brk_warnings_printed counts up to this and later BRKs
// vector silently, so a guest looping on BRK can't flood stderr.
constexpr u32 kMaxBrkWarnings = 8;

// A data operand: where its low byte and its high byte live.
struct Addr {
  // `hi` is kept separately because it isn't always lo + 1: at the end of bank 0 or of the 24-bit
  // space it wraps to 0. Code that moves 16 bits must use both fields and not derive one from the
  // other.
  u32 lo, hi;
};

// Bank 0 addresses (direct page, stack relative, pointers) wrap at 64 KiB.
FORCE_INLINE Addr in_bank0(u32 a) {
  // Callers may pass a sum above 0xFFFF. With D = 0xFFF0 and an operand of 0x20 the sum 0x10010
  // becomes lo = 0x0010, hi = 0x0011; a sum of 0xFFFF gives lo = 0xFFFF and hi = 0x0000.
  a &= 0xFFFF;
  return {a, (a + 1) & 0xFFFF};
}
// Data addresses wrap at 16 MiB, so a 16-bit operand may straddle two banks.
FORCE_INLINE Addr anywhere(u32 a) {
  // The +1 carries into the bank byte: 0x7EFFFF gives hi = 0x7F0000. Only 0xFFFFFF wraps to 0.
  a &= 0xFFFFFF;
  return {a, (a + 1) & 0xFFFFFF};
}

// Byte accesses go through the callbacks stored in the Cpu65 and hand back its ctx. Neither helper
// charges cycles; that is left to the callers.
FORCE_INLINE u8 rd(Cpu65 *c, u32 a) { return c->read8(c->ctx, a); }
FORCE_INLINE void wr(Cpu65 *c, u32 a, u8 v) { c->write8(c->ctx, a, v); }

// ---- operand fetch: byte by byte at PB:PC, PC wrapping within the bank

FORCE_INLINE u8 fetch8(Cpu65 *c) {
  // While operands_left is nonzero the byte comes from the operand buffer and no bus read happens;
  // afterwards bytes are read at PB:PC. PC advances in both cases, since branches, PER, the calls
  // and BRK compute addresses from it and must see the same value whichever way the bytes arrived.
  u8 v;
  if (c->operands_left) {
    c->operands_left--;
    v = *c->operands++;
  } else {
    v = rd(c, (u32(c->pb) << 16) | c->pc);
  }
  c->pc++;
  return v;
}
FORCE_INLINE u16 fetch16(Cpu65 *c) {
  // Two separate statements, because the low byte comes first in the instruction stream and C++
  // doesn't fix the order of two calls inside one expression.
  u8 lo = fetch8(c);
  u8 hi = fetch8(c);
  return u16(lo | (hi << 8));
}
FORCE_INLINE u32 fetch24(Cpu65 *c) {
  // Little endian: address low, address high, then the bank byte.
  u16 lo = fetch16(c);
  u8 bank = fetch8(c);
  return lo | (u32(bank) << 16);
}

// ---- effective addresses

FORCE_INLINE u32 data_bank(const Cpu65 *c) { return u32(c->db) << 16; }

// D + operand; a direct page that is not page aligned costs a cycle.
FORCE_INLINE u32 dp_base(Cpu65 *c) {
  // The result may exceed 0xFFFF, and an index may still be added to it; the callers wrap it
  // through in_bank0 or pointer16. This consumes an operand byte and may charge a cycle, so it
  // must run exactly once per instruction.
  u8 op = fetch8(c);
  if (c->dp & 0xFF) c->cycles++;
  return u32(c->dp) + op;
}

// Reads a 16-bit pointer from bank 0. The caller supplies the bank: DB for data operands, the
// unchanged PB for JMP (abs).
FORCE_INLINE u16 pointer16(Cpu65 *c, u32 at) {
  Addr p = in_bank0(at);
  return cpu65_read_word(c, p.lo, p.hi);
}
// Each of the three bytes wraps on its own. For at = 0xFFFE they come from 0xFFFE, 0xFFFF and
// 0x0000.
FORCE_INLINE u32 pointer24(Cpu65 *c, u32 at) {
  u16 lo = pointer16(c, at);
  u8 bank = rd(c, (at + 2) & 0xFFFF);
  return lo | (u32(bank) << 16);
}

// base + index; reads pay a cycle for a 16-bit index or for leaving the base's page.
FORCE_INLINE Addr indexed(Cpu65 *c, u32 base, u16 index, bool read) {
  // The sum is 24 bits wide, so an index can carry into the next bank. Example with an 8-bit
  // index: base 0x7E10F0 + 0x20 = 0x7E1110, the page changes from 0x10 to 0x11 and a read pays one
  // cycle; + 0x05 stays in page 0x10 and pays none. Stores and read-modify-writes pass read =
  // false, as their table entries already include that cycle.
  u32 a = (base + index) & 0xFFFFFF;
  if (read && (!c->xf || ((a ^ base) & 0xFFFF00))) c->cycles++;
  return anywhere(a);
}

// Effective address helpers, one per addressing mode. Each fetches its own operand bytes, so
// calling one moves PC, and the dp forms may add the cycle for an unaligned D. Use each at most
// once per instruction, and before anything that needs the PC of the next instruction.
FORCE_INLINE Addr ea_dp(Cpu65 *c) { return in_bank0(dp_base(c)); }
FORCE_INLINE Addr ea_dp_x(Cpu65 *c) { return in_bank0(dp_base(c) + c->x); }
FORCE_INLINE Addr ea_dp_y(Cpu65 *c) { return in_bank0(dp_base(c) + c->y); }
FORCE_INLINE Addr ea_sr(Cpu65 *c) { return in_bank0(u32(c->sp) + fetch8(c)); }
FORCE_INLINE Addr ea_abs(Cpu65 *c) { return anywhere(data_bank(c) | fetch16(c)); }
// `read` only controls the page-crossing charge in indexed(); the address is the same either way.
// Compare the table: LDA abs,X (0xBD) has 4 cycles and may gain one, STA abs,X (0x9D) has a fixed
// 5.
FORCE_INLINE Addr ea_abs_x(Cpu65 *c, bool read) { return indexed(c, data_bank(c) | fetch16(c), c->x, read); }
FORCE_INLINE Addr ea_abs_y(Cpu65 *c, bool read) { return indexed(c, data_bank(c) | fetch16(c), c->y, read); }
FORCE_INLINE Addr ea_long(Cpu65 *c) { return anywhere(fetch24(c)); }
// X is added to the full 24-bit address and may carry into the bank. Unlike abs,X this mode never
// charges for a page crossing, hence no `read` argument.
FORCE_INLINE Addr ea_long_x(Cpu65 *c) { return anywhere(fetch24(c) + c->x); }
FORCE_INLINE Addr ea_dp_ind(Cpu65 *c) { return anywhere(data_bank(c) | pointer16(c, dp_base(c))); }
// X is added before the pointer is read, so it selects which pointer in bank 0 is used. In
// ea_dp_ind_y the index comes after the read and moves the data address instead.
FORCE_INLINE Addr ea_dp_x_ind(Cpu65 *c) { return anywhere(data_bank(c) | pointer16(c, dp_base(c) + c->x)); }
FORCE_INLINE Addr ea_dp_ind_y(Cpu65 *c, bool read) {
  return indexed(c, data_bank(c) | pointer16(c, dp_base(c)), c->y, read);
}
FORCE_INLINE Addr ea_dp_long(Cpu65 *c) { return anywhere(pointer24(c, dp_base(c))); }
// The pointer carries its own bank, so DB plays no part; Y is added across all 24 bits.
FORCE_INLINE Addr ea_dp_long_y(Cpu65 *c) { return anywhere(pointer24(c, dp_base(c)) + c->y); }
FORCE_INLINE Addr ea_sr_ind_y(Cpu65 *c) {
  // The pointer is found relative to the stack pointer in bank 0, then DB supplies its bank and Y
  // is added across 24 bits. No extra cycle is charged for the index.
  u16 p = pointer16(c, u32(c->sp) + fetch8(c));
  return anywhere((data_bank(c) | p) + c->y);
}

// ---- data access. A 16-bit operand costs one cycle more than an 8-bit one, paid where its
// second byte moves (so a read-modify-write pays it twice).

FORCE_INLINE u16 load16(Cpu65 *c, Addr a) {
  // Used only for operands whose width depends on a flag. PEI and the pointer reads call
  // cpu65_read_word directly, because they are always 16 bits wide and their table entries already
  // count both bytes.
  c->cycles++;
  return cpu65_read_word(c, a.lo, a.hi);
}
// Plain stores: low byte first.
FORCE_INLINE void store16(Cpu65 *c, Addr a, u16 v) {
  c->cycles++;
  // write16 is optional. When it is set and returns true it has done the whole store; otherwise
  // the two bytes go out one at a time. The last argument tells it which byte goes first: false
  // here for low first, true in rmw_store16 for high first.
  if (c->write16 && c->write16(c->ctx, a.lo, a.hi, v, false)) return;
  wr(c, a.lo, u8(v));
  wr(c, a.hi, u8(v >> 8));
}
// Read-modify-write results: high byte first.
FORCE_INLINE void rmw_store16(Cpu65 *c, Addr a, u16 v) {
  c->cycles++;
  if (c->write16 && c->write16(c->ctx, a.lo, a.hi, v, true)) return;
  wr(c, a.hi, u8(v >> 8));
  wr(c, a.lo, u8(v));
}
// With M set only a.lo is read. The high address is left untouched, which matters where reading a
// location has side effects. The result is zero-extended, and the operations below rely on that.
FORCE_INLINE u16 load_m(Cpu65 *c, Addr a) { return c->mf ? rd(c, a.lo) : load16(c, a); }
FORCE_INLINE u16 load_x(Cpu65 *c, Addr a) { return c->xf ? rd(c, a.lo) : load16(c, a); }
// Callers pass the whole 16-bit register; with M set only its low byte is written, so B never
// reaches memory.
FORCE_INLINE void store_m(Cpu65 *c, Addr a, u16 v) {
  if (c->mf)
    wr(c, a.lo, u8(v));
  else
    store16(c, a, v);
}
FORCE_INLINE void store_x(Cpu65 *c, Addr a, u16 v) {
  if (c->xf)
    wr(c, a.lo, u8(v));
  else
    store16(c, a, v);
}
// The flag decides the length of the instruction too: an immediate is one byte with M set and two
// without, so PC moves by a different amount. imm_x does the same with the X flag.
FORCE_INLINE u16 imm_m(Cpu65 *c) {
  if (c->mf) return fetch8(c);
  c->cycles++;
  return fetch16(c);
}
FORCE_INLINE u16 imm_x(Cpu65 *c) {
  if (c->xf) return fetch8(c);
  c->cycles++;
  return fetch16(c);
}

// ---- stack: write then decrement, increment then read; page 1 in emulation mode

FORCE_INLINE void push8(Cpu65 *c, u8 v) {
  // SP points at the next free byte. In emulation mode it wraps within page 1: after a push at
  // 0x0100 the decrement gives 0x00FF, which is forced to 0x01FF.
  wr(c, c->sp, v);
  c->sp--;
  if (c->e) c->sp = u16(0x0100 | (c->sp & 0xFF));
}
FORCE_INLINE u8 pull8(Cpu65 *c) {
  // Mirror of push8. In emulation mode SP = 0x01FF steps to 0x0200, which is forced back to 0x0100
  // before the read.
  c->sp++;
  if (c->e) c->sp = u16(0x0100 | (c->sp & 0xFF));
  return rd(c, c->sp);
}
FORCE_INLINE void push16(Cpu65 *c, u16 v) {
  // High byte first, so that with a descending stack the word lies in memory low byte first.
  // pull16 has to take the bytes in the opposite order.
  push8(c, u8(v >> 8));
  push8(c, u8(v));
}
FORCE_INLINE u16 pull16(Cpu65 *c) {
  u8 lo = pull8(c);
  u8 hi = pull8(c);
  return u16(lo | (hi << 8));
}

// ---- flags and registers

FORCE_INLINE void nz8(Cpu65 *c, u32 v) {
  // Both helpers accept values with stray bits above their width, such as a borrow from a
  // subtraction, and look only at the bits that belong to the result.
  c->n = (v >> 7) & 1;
  c->z = (v & 0xFF) == 0;
}
FORCE_INLINE void nz16(Cpu65 *c, u32 v) {
  c->n = (v >> 15) & 1;
  c->z = (v & 0xFFFF) == 0;
}
// The accumulator at its width; an 8-bit result leaves B alone.
FORCE_INLINE void set_a(Cpu65 *c, u32 v) {
  if (c->mf) {
    // B, the high byte of A, has to survive 8-bit operations because XBA and the 16-bit transfers
    // can still bring it back.
    c->a = u16((c->a & 0xFF00) | (v & 0xFF));
    nz8(c, v);
  } else {
    c->a = u16(v);
    nz16(c, v);
  }
}
// For places where B must not leak into a result. Operations that finish in set_a can use c->a
// directly, since set_a discards the high half of the result in 8-bit mode.
FORCE_INLINE u16 a_value(const Cpu65 *c) { return c->mf ? (c->a & 0xFF) : c->a; }
// An index register at its width; 8-bit values carry a zero high byte.
FORCE_INLINE void set_index(Cpu65 *c, u16 &reg, u32 v) {
  // `reg` must be this Cpu65's x or y. The masking also does the wrapping for INX and DEX: with
  // 8-bit registers 0xFF + 1 = 0x100 is stored as 0 and sets Z.
  if (c->xf) {
    reg = u16(v & 0xFF);
    nz8(c, v);
  } else {
    reg = u16(v);
    nz16(c, v);
  }
}

// PLP, RTI, REP, SEP and XCE all land here.
void set_p(Cpu65 *c, u8 p) {
  // Unpacks P bit by bit from N in bit 7 down to C in bit 0, then enforces what the modes demand.
  // It must be used whenever M, X or E may change, since the rest of the code relies on x and y
  // having a zero high byte while X is set.
  c->n = (p >> 7) & 1;
  c->v = (p >> 6) & 1;
  c->mf = (p >> 5) & 1;
  c->xf = (p >> 4) & 1;
  c->d = (p >> 3) & 1;
  c->i = (p >> 2) & 1;
  c->z = (p >> 1) & 1;
  c->c = p & 1;
  // Emulation mode pins both widths at 8 bits and the stack to page 1, whatever `p` asks for. REP
  // #$30 therefore can't widen the registers while E is set.
  if (c->e) {
    c->mf = c->xf = 1;
    c->sp = u16(0x0100 | (c->sp & 0xFF));
  }
  // Going to 8-bit index registers destroys their high bytes; a later REP gets them back as zero,
  // not with their old contents.
  if (c->xf) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
}

// ---- arithmetic

// Decimal addition of `a` and `m` (already complemented for SBC), digit by digit from the
// lowest: ADC corrects a digit sum above 9 by +6, SBC a digit without carry out by -6, and the
// carry runs into the next digit. V comes from the sum before the top digit is corrected, C
// from the corrected top digit.
[[gnu::noinline]] u32 decimal_add(Cpu65 *c, u32 a, u32 m, bool wide, bool subtract) {
  // ADC example, 8 bits, C = 0: 0x19 + 0x28. The low digit is 9 + 8 = 17, above 9, so +6 gives
  // 0x17: digit 7, carry 1. The top digit is 1 + 2 + 1 = 4, so the result is 0x47 with C = 0.
  const int top = wide ? 12 : 4;  // shift of the top digit
  int r = 0;                      // corrected digits so far
  int carry = c->c;
  for (int shift = 0; shift <= top; shift += 4) {
    int below = (1 << shift) - 1;
    // `r & below` keeps only the finished lower digits. Their carry or borrow is dropped from r
    // here because it re-enters as `carry`; keeping both would count it twice.
    r = int(a & (0xFu << shift)) + int(m & (0xFu << shift)) + (carry << shift) + (r & below);
    // Overflow rule: both inputs share a sign that the sum doesn't have. It is tested on the top
    // digit's high bit, before the correction below can change it.
    if (shift == top) c->v = (~(a ^ m) & (a ^ u32(r)) & (0x8u << top)) != 0;
    int sum = r >> shift;  // this digit with its carry in
    if (!subtract && sum > 9) r += 6 << shift;
    // SBC example, 0x42 - 0x13 with C = 1: the complement of 0x13 is 0xEC. The low digit is 2 + 12
    // + 1 = 15, no carry out, so -6 gives 9 and carry 0. The top digit is 4 + 14 + 0 = 18, which
    // carries and needs no correction: result 0x29, C = 1, meaning no borrow. r may go negative at
    // this point; the masks remove the excess bits.
    if (subtract && sum <= 15) r -= 6 << shift;
    carry = (r >> shift) > 15;
  }
  c->c = u8(carry);
  return u32(r) & (wide ? 0xFFFF : 0xFF);
}

// Subtraction is addition of the complement, with C as "no borrow". 0x50 - 0x10 with C = 1 becomes
// 0x50 + 0xEF + 1 = 0x140: result 0x40, C = 1. With C = 0 the result is one lower, so guest code
// sets C before the first SBC of a chain.
FORCE_INLINE void add_to_a(Cpu65 *c, u16 m, bool subtract) {
  bool wide = !c->mf;
  u32 mask = wide ? 0xFFFF : 0xFF;
  u32 a = c->a & mask;
  u32 operand = (subtract ? ~u32(m) : u32(m)) & mask;
  u32 r;
  if (c->d) [[unlikely]] {
    r = decimal_add(c, a, operand, wide, subtract);
  } else {
    u32 sum = a + operand + c->c;
    u32 sign = wide ? 0x8000 : 0x80;
    // V is set when both inputs have the same sign and the sum has the other. 0x7F + 0x01 = 0x80
    // sets V but not C; 0xFF + 0x01 = 0x100 sets C but not V. This must use the unmasked sum
    // together with the old accumulator, so it comes before set_a.
    c->v = (~(a ^ operand) & (a ^ sum) & sign) != 0;
    c->c = sum > mask;
    r = sum & mask;
  }
  set_a(c, r);
}
FORCE_INLINE void op_adc(Cpu65 *c, u16 m) { add_to_a(c, m, false); }
FORCE_INLINE void op_sbc(Cpu65 *c, u16 m) { add_to_a(c, m, true); }

FORCE_INLINE void compare(Cpu65 *c, u16 reg, u16 m, bool wide) {
  u32 mask = wide ? 0xFFFF : 0xFF;
  // A subtraction that keeps only flags. Unlike SBC it ignores the incoming C and the D flag and
  // leaves V alone. C means register >= operand, unsigned: 0x10 against 0x20 gives C = 0, Z = 0
  // and N = 1 from the low byte 0xF0.
  u32 r = u32(reg & mask) - u32(m & mask);
  c->c = (reg & mask) >= (m & mask);
  if (wide)
    nz16(c, r);
  else
    nz8(c, r);
}
FORCE_INLINE void op_cmp(Cpu65 *c, u16 m) { compare(c, c->a, m, !c->mf); }
FORCE_INLINE void op_cpx(Cpu65 *c, u16 m) { compare(c, c->x, m, !c->xf); }
FORCE_INLINE void op_cpy(Cpu65 *c, u16 m) { compare(c, c->y, m, !c->xf); }

// These may use the whole of c->a even in 8-bit mode: set_a takes only the low byte of the result
// and keeps the old B.
FORCE_INLINE void op_ora(Cpu65 *c, u16 m) { set_a(c, c->a | m); }
FORCE_INLINE void op_and(Cpu65 *c, u16 m) { set_a(c, c->a & m); }
FORCE_INLINE void op_eor(Cpu65 *c, u16 m) { set_a(c, c->a ^ m); }
FORCE_INLINE void op_lda(Cpu65 *c, u16 m) { set_a(c, m); }
FORCE_INLINE void op_ldx(Cpu65 *c, u16 m) { set_index(c, c->x, m); }
FORCE_INLINE void op_ldy(Cpu65 *c, u16 m) { set_index(c, c->y, m); }

// N and V are copied from the top two bits of the operand itself, not from the AND; only Z depends
// on A. A memory value of 0xC0 sets N and V even when A is 0.
FORCE_INLINE void op_bit(Cpu65 *c, u16 m) {
  if (c->mf) {
    c->n = (m >> 7) & 1;
    c->v = (m >> 6) & 1;
    c->z = (c->a & m & 0xFF) == 0;
  } else {
    c->n = (m >> 15) & 1;
    c->v = (m >> 14) & 1;
    c->z = (c->a & m) == 0;
  }
}
// The immediate form changes Z alone and leaves N and V as they were, so it can't share op_bit.
FORCE_INLINE void op_bit_imm(Cpu65 *c, u16 m) { c->z = (a_value(c) & m) == 0; }

// ---- read-modify-write operations: value in, result out, flags set

FORCE_INLINE void nz_m(Cpu65 *c, u32 v) {
  if (c->mf)
    nz8(c, v);
  else
    nz16(c, v);
}
// Sign bit and value mask for the width chosen by M. The shifts and rotates use them for the bit
// that leaves or enters at the top.
FORCE_INLINE u32 top_bit_m(const Cpu65 *c) { return c->mf ? 0x80 : 0x8000; }
FORCE_INLINE u32 mask_m(const Cpu65 *c) { return c->mf ? 0xFF : 0xFFFF; }

// Bit 7 or 15 falls into C. In 8-bit mode 0x81 becomes 0x02 with C = 1.
FORCE_INLINE u16 op_asl(Cpu65 *c, u16 v) {
  c->c = (v & top_bit_m(c)) != 0;
  u32 r = (u32(v) << 1) & mask_m(c);
  nz_m(c, r);
  return u16(r);
}
// A zero enters at the top, so N always ends up clear.
FORCE_INLINE u16 op_lsr(Cpu65 *c, u16 v) {
  c->c = v & 1;
  u32 r = (v & mask_m(c)) >> 1;
  nz_m(c, r);
  return u16(r);
}
FORCE_INLINE u16 op_rol(Cpu65 *c, u16 v) {
  // The old C must be taken into the result before it is overwritten by the bit shifted out. In
  // 8-bit mode 0x80 with C = 1 becomes 0x01 with C = 1.
  u32 r = ((u32(v) << 1) | c->c) & mask_m(c);
  c->c = (v & top_bit_m(c)) != 0;
  nz_m(c, r);
  return u16(r);
}
FORCE_INLINE u16 op_ror(Cpu65 *c, u16 v) {
  // Same order as in op_rol: the old C enters at the top first, then bit 0 replaces it. In 8-bit
  // mode 0x01 with C = 1 becomes 0x80 with C = 1.
  u32 r = ((v & mask_m(c)) >> 1) | (c->c ? top_bit_m(c) : 0);
  c->c = v & 1;
  nz_m(c, r);
  return u16(r);
}
// Wraps at the current width without touching C or V: 0xFF becomes 0x00 with Z set in 8-bit mode.
FORCE_INLINE u16 op_inc(Cpu65 *c, u16 v) {
  u32 r = (v + 1u) & mask_m(c);
  nz_m(c, r);
  return u16(r);
}
FORCE_INLINE u16 op_dec(Cpu65 *c, u16 v) {
  u32 r = (v - 1u) & mask_m(c);
  nz_m(c, r);
  return u16(r);
}
// Z reports whether A and the old memory value had bits in common, not whether the result is zero.
// N is left alone, which is why nz_m isn't called here or in op_trb.
FORCE_INLINE u16 op_tsb(Cpu65 *c, u16 v) {
  c->z = (a_value(c) & v) == 0;
  return u16(v | a_value(c));
}
FORCE_INLINE u16 op_trb(Cpu65 *c, u16 v) {
  c->z = (a_value(c) & v) == 0;
  return u16(v & ~a_value(c));
}

using RmwOp = u16 (*)(Cpu65 *, u16);

// Load, modify and store share one Addr, so the operand bytes are fetched and the index charged
// only once. `op` must set its own flags and return a result that fits the current width.
FORCE_INLINE void rmw(Cpu65 *c, Addr a, RmwOp op) {
  u16 v = op(c, load_m(c, a));
  if (c->mf)
    wr(c, a.lo, u8(v));
  else
    rmw_store16(c, a, v);
}
FORCE_INLINE void rmw_a(Cpu65 *c, RmwOp op) {
  u16 v = op(c, a_value(c));
  // OR-ing v in without a mask relies on the operation having cut its result to 8 bits; a stray
  // high bit would corrupt B.
  if (c->mf)
    c->a = u16((c->a & 0xFF00) | v);
  else
    c->a = v;
}

// ---- control flow

FORCE_INLINE void branch(Cpu65 *c, bool taken) {
  // The offset is fetched even when the branch isn't taken, so PC moves past it. The target counts
  // from the next instruction: a branch at 0x8000 with offset 0xFE goes to 0x8002 - 2 = 0x8000.
  // The u16 cast keeps the target within the program bank.
  i8 offset = i8(fetch8(c));
  if (taken) {
    c->pc = u16(c->pc + offset);
    c->cycles++;
  }
}

// Moves one byte from src:X to dst:Y per execution, with step +1 for MVN and -1 for MVP. All
// progress lives in A, X, Y and PC, so the move can be left between two bytes and resumed.
void block_move(Cpu65 *c, int step) {
  // The destination bank comes first in the encoded instruction. DB is set to it and stays so
  // after the move has ended.
  u8 dst = fetch8(c);
  u8 src = fetch8(c);
  c->db = dst;
  u8 v = rd(c, (u32(src) << 16) | c->x);
  wr(c, (u32(dst) << 16) | c->y, v);
  // Both indices wrap within their bank, and within 8 bits when X is set; they never carry into
  // the bank bytes.
  c->x = u16(c->x + step);
  c->y = u16(c->y + step);
  if (c->xf) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
  // Until the count runs out, step back onto this instruction so it runs again.
  if (c->a-- != 0) c->pc = u16(c->pc - 3);
}

void op_brk(Cpu65 *c) {
  // PC already points past the opcode, so the address of the BRK itself must be worked out before
  // the signature byte is fetched.
  u16 at = u16(c->pc - 1);
  fetch8(c);  // signature byte
  if (c->brk_warning && g_brk_warnings_printed < kMaxBrkWarnings) {
    g_brk_warnings_printed++;
    fprintf(stderr,
            "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a guest that "
            "reaches BRK is off the rails\n",
            c->pb, at, c->mf, c->xf, c->e, c->sp);
  }
  // Like interrupts and COP, BRK pushes PB in emulation mode too, so RTI (which always pulls it)
  // returns to the right place.
  if (c->e) {
    // Bit 4 marks the pushed P as coming from BRK. If RTI pulls it in emulation mode, set_p forces
    // X to 1 anyway, so the extra bit changes no width.
    cpu65_enter_vector(c, kEmulationBrkVector, u8(cpu65_pack_p(c) | 0x10));
  } else {
    c->cycles++;
    cpu65_enter_vector(c, kBrkVector, cpu65_pack_p(c));
  }
}

void op_cop(Cpu65 *c) {
  // Skipping the signature byte before entering the vector makes the pushed return address opcode
  // + 2, so RTI resumes after it. op_brk does the same.
  fetch8(c);  // signature byte
  c->cycles++;
  cpu65_enter_vector(c, kCopVector, cpu65_pack_p(c));
}

// JMP and JSR (abs,X): the pointer lives in the program bank.
FORCE_INLINE u16 pointer_abs_x(Cpu65 *c) {
  u16 operand = fetch16(c);
  u32 bank = u32(c->pb) << 16;
  // Index and pointer both wrap within the program bank: operand 0xFFFF with X = 1 reads the
  // pointer at PB:0000. The second byte needs its own u16 cast, or the +1 would spill into the
  // bank.
  u16 at = u16(operand + c->x);
  return cpu65_read_word(c, bank | at, bank | u16(at + 1));
}

}  // namespace

void cpu65_enter_vector(Cpu65 *c, u16 vector, u8 p) {
  push8(c, c->pb);
  push16(c, c->pc);
  push8(c, p);
  c->i = 1;
  c->d = 0;
  c->pb = 0;
  // The vector is read from bank 0, and PB was cleared above, so the handler starts in bank 0 as
  // well.
  c->pc = cpu65_read_word(c, vector, u16(vector + 1));
}

// Executes one opcode. The caller must already have moved PC past the opcode byte: BRK finds its
// own address at PC - 1 and a block move steps back by 3. Operand fetches then carry PC to the
// next instruction. Only the variable cycles are added here, for width, index, unaligned D and
// taken branches; kCpu65BaseCycles isn't consulted in this function.
void cpu65_do_opcode(Cpu65 *c, u8 opcode) {
  switch (opcode) {
    // ORA
    case 0x01: op_ora(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0x03: op_ora(c, load_m(c, ea_sr(c))); break;
    case 0x05: op_ora(c, load_m(c, ea_dp(c))); break;
    case 0x07: op_ora(c, load_m(c, ea_dp_long(c))); break;
    case 0x09: op_ora(c, imm_m(c)); break;
    case 0x0D: op_ora(c, load_m(c, ea_abs(c))); break;
    case 0x0F: op_ora(c, load_m(c, ea_long(c))); break;
    // `true` marks a read, which pays for a page crossing or a 16-bit index. The same mode in STA
    // (0x91) passes false because its base count is already 6 instead of 5.
    case 0x11: op_ora(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0x12: op_ora(c, load_m(c, ea_dp_ind(c))); break;
    case 0x13: op_ora(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0x15: op_ora(c, load_m(c, ea_dp_x(c))); break;
    case 0x17: op_ora(c, load_m(c, ea_dp_long_y(c))); break;
    case 0x19: op_ora(c, load_m(c, ea_abs_y(c, true))); break;
    case 0x1D: op_ora(c, load_m(c, ea_abs_x(c, true))); break;
    case 0x1F: op_ora(c, load_m(c, ea_long_x(c))); break;
    // AND
    case 0x21: op_and(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0x23: op_and(c, load_m(c, ea_sr(c))); break;
    case 0x25: op_and(c, load_m(c, ea_dp(c))); break;
    case 0x27: op_and(c, load_m(c, ea_dp_long(c))); break;
    case 0x29: op_and(c, imm_m(c)); break;
    case 0x2D: op_and(c, load_m(c, ea_abs(c))); break;
    case 0x2F: op_and(c, load_m(c, ea_long(c))); break;
    case 0x31: op_and(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0x32: op_and(c, load_m(c, ea_dp_ind(c))); break;
    case 0x33: op_and(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0x35: op_and(c, load_m(c, ea_dp_x(c))); break;
    case 0x37: op_and(c, load_m(c, ea_dp_long_y(c))); break;
    case 0x39: op_and(c, load_m(c, ea_abs_y(c, true))); break;
    case 0x3D: op_and(c, load_m(c, ea_abs_x(c, true))); break;
    case 0x3F: op_and(c, load_m(c, ea_long_x(c))); break;
    // EOR
    case 0x41: op_eor(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0x43: op_eor(c, load_m(c, ea_sr(c))); break;
    case 0x45: op_eor(c, load_m(c, ea_dp(c))); break;
    case 0x47: op_eor(c, load_m(c, ea_dp_long(c))); break;
    case 0x49: op_eor(c, imm_m(c)); break;
    case 0x4D: op_eor(c, load_m(c, ea_abs(c))); break;
    case 0x4F: op_eor(c, load_m(c, ea_long(c))); break;
    case 0x51: op_eor(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0x52: op_eor(c, load_m(c, ea_dp_ind(c))); break;
    case 0x53: op_eor(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0x55: op_eor(c, load_m(c, ea_dp_x(c))); break;
    case 0x57: op_eor(c, load_m(c, ea_dp_long_y(c))); break;
    case 0x59: op_eor(c, load_m(c, ea_abs_y(c, true))); break;
    case 0x5D: op_eor(c, load_m(c, ea_abs_x(c, true))); break;
    case 0x5F: op_eor(c, load_m(c, ea_long_x(c))); break;
    // ADC
    case 0x61: op_adc(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0x63: op_adc(c, load_m(c, ea_sr(c))); break;
    case 0x65: op_adc(c, load_m(c, ea_dp(c))); break;
    case 0x67: op_adc(c, load_m(c, ea_dp_long(c))); break;
    case 0x69: op_adc(c, imm_m(c)); break;
    case 0x6D: op_adc(c, load_m(c, ea_abs(c))); break;
    case 0x6F: op_adc(c, load_m(c, ea_long(c))); break;
    case 0x71: op_adc(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0x72: op_adc(c, load_m(c, ea_dp_ind(c))); break;
    case 0x73: op_adc(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0x75: op_adc(c, load_m(c, ea_dp_x(c))); break;
    case 0x77: op_adc(c, load_m(c, ea_dp_long_y(c))); break;
    case 0x79: op_adc(c, load_m(c, ea_abs_y(c, true))); break;
    case 0x7D: op_adc(c, load_m(c, ea_abs_x(c, true))); break;
    case 0x7F: op_adc(c, load_m(c, ea_long_x(c))); break;
    // STA
    case 0x81: store_m(c, ea_dp_x_ind(c), c->a); break;
    case 0x83: store_m(c, ea_sr(c), c->a); break;
    case 0x85: store_m(c, ea_dp(c), c->a); break;
    case 0x87: store_m(c, ea_dp_long(c), c->a); break;
    case 0x8D: store_m(c, ea_abs(c), c->a); break;
    case 0x8F: store_m(c, ea_long(c), c->a); break;
    // Stores always take the indexing cycle, so it is part of the table entry; passing true here
    // would charge it twice.
    case 0x91: store_m(c, ea_dp_ind_y(c, false), c->a); break;
    case 0x92: store_m(c, ea_dp_ind(c), c->a); break;
    case 0x93: store_m(c, ea_sr_ind_y(c), c->a); break;
    case 0x95: store_m(c, ea_dp_x(c), c->a); break;
    case 0x97: store_m(c, ea_dp_long_y(c), c->a); break;
    case 0x99: store_m(c, ea_abs_y(c, false), c->a); break;
    case 0x9D: store_m(c, ea_abs_x(c, false), c->a); break;
    case 0x9F: store_m(c, ea_long_x(c), c->a); break;
    // LDA
    case 0xA1: op_lda(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0xA3: op_lda(c, load_m(c, ea_sr(c))); break;
    case 0xA5: op_lda(c, load_m(c, ea_dp(c))); break;
    case 0xA7: op_lda(c, load_m(c, ea_dp_long(c))); break;
    case 0xA9: op_lda(c, imm_m(c)); break;
    case 0xAD: op_lda(c, load_m(c, ea_abs(c))); break;
    case 0xAF: op_lda(c, load_m(c, ea_long(c))); break;
    case 0xB1: op_lda(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0xB2: op_lda(c, load_m(c, ea_dp_ind(c))); break;
    case 0xB3: op_lda(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0xB5: op_lda(c, load_m(c, ea_dp_x(c))); break;
    case 0xB7: op_lda(c, load_m(c, ea_dp_long_y(c))); break;
    case 0xB9: op_lda(c, load_m(c, ea_abs_y(c, true))); break;
    case 0xBD: op_lda(c, load_m(c, ea_abs_x(c, true))); break;
    case 0xBF: op_lda(c, load_m(c, ea_long_x(c))); break;
    // CMP
    case 0xC1: op_cmp(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0xC3: op_cmp(c, load_m(c, ea_sr(c))); break;
    case 0xC5: op_cmp(c, load_m(c, ea_dp(c))); break;
    case 0xC7: op_cmp(c, load_m(c, ea_dp_long(c))); break;
    case 0xC9: op_cmp(c, imm_m(c)); break;
    case 0xCD: op_cmp(c, load_m(c, ea_abs(c))); break;
    case 0xCF: op_cmp(c, load_m(c, ea_long(c))); break;
    case 0xD1: op_cmp(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0xD2: op_cmp(c, load_m(c, ea_dp_ind(c))); break;
    case 0xD3: op_cmp(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0xD5: op_cmp(c, load_m(c, ea_dp_x(c))); break;
    case 0xD7: op_cmp(c, load_m(c, ea_dp_long_y(c))); break;
    case 0xD9: op_cmp(c, load_m(c, ea_abs_y(c, true))); break;
    case 0xDD: op_cmp(c, load_m(c, ea_abs_x(c, true))); break;
    case 0xDF: op_cmp(c, load_m(c, ea_long_x(c))); break;
    // SBC
    case 0xE1: op_sbc(c, load_m(c, ea_dp_x_ind(c))); break;
    case 0xE3: op_sbc(c, load_m(c, ea_sr(c))); break;
    case 0xE5: op_sbc(c, load_m(c, ea_dp(c))); break;
    case 0xE7: op_sbc(c, load_m(c, ea_dp_long(c))); break;
    case 0xE9: op_sbc(c, imm_m(c)); break;
    case 0xED: op_sbc(c, load_m(c, ea_abs(c))); break;
    case 0xEF: op_sbc(c, load_m(c, ea_long(c))); break;
    case 0xF1: op_sbc(c, load_m(c, ea_dp_ind_y(c, true))); break;
    case 0xF2: op_sbc(c, load_m(c, ea_dp_ind(c))); break;
    case 0xF3: op_sbc(c, load_m(c, ea_sr_ind_y(c))); break;
    case 0xF5: op_sbc(c, load_m(c, ea_dp_x(c))); break;
    case 0xF7: op_sbc(c, load_m(c, ea_dp_long_y(c))); break;
    case 0xF9: op_sbc(c, load_m(c, ea_abs_y(c, true))); break;
    case 0xFD: op_sbc(c, load_m(c, ea_abs_x(c, true))); break;
    case 0xFF: op_sbc(c, load_m(c, ea_long_x(c))); break;

    // Shifts, rotates, increments and bit set/clear on memory and on A
    case 0x06: rmw(c, ea_dp(c), op_asl); break;
    case 0x0E: rmw(c, ea_abs(c), op_asl); break;
    case 0x16: rmw(c, ea_dp_x(c), op_asl); break;
    // The table's 7 cycles include the indexing cycle. In 16-bit mode two more come from load16
    // and rmw_store16, giving 9.
    case 0x1E: rmw(c, ea_abs_x(c, false), op_asl); break;
    case 0x0A: rmw_a(c, op_asl); break;
    case 0x26: rmw(c, ea_dp(c), op_rol); break;
    case 0x2E: rmw(c, ea_abs(c), op_rol); break;
    case 0x36: rmw(c, ea_dp_x(c), op_rol); break;
    case 0x3E: rmw(c, ea_abs_x(c, false), op_rol); break;
    case 0x2A: rmw_a(c, op_rol); break;
    case 0x46: rmw(c, ea_dp(c), op_lsr); break;
    case 0x4E: rmw(c, ea_abs(c), op_lsr); break;
    case 0x56: rmw(c, ea_dp_x(c), op_lsr); break;
    case 0x5E: rmw(c, ea_abs_x(c, false), op_lsr); break;
    case 0x4A: rmw_a(c, op_lsr); break;
    case 0x66: rmw(c, ea_dp(c), op_ror); break;
    case 0x6E: rmw(c, ea_abs(c), op_ror); break;
    case 0x76: rmw(c, ea_dp_x(c), op_ror); break;
    case 0x7E: rmw(c, ea_abs_x(c, false), op_ror); break;
    case 0x6A: rmw_a(c, op_ror); break;
    case 0xE6: rmw(c, ea_dp(c), op_inc); break;
    case 0xEE: rmw(c, ea_abs(c), op_inc); break;
    case 0xF6: rmw(c, ea_dp_x(c), op_inc); break;
    case 0xFE: rmw(c, ea_abs_x(c, false), op_inc); break;
    case 0x1A: rmw_a(c, op_inc); break;
    case 0xC6: rmw(c, ea_dp(c), op_dec); break;
    case 0xCE: rmw(c, ea_abs(c), op_dec); break;
    case 0xD6: rmw(c, ea_dp_x(c), op_dec); break;
    case 0xDE: rmw(c, ea_abs_x(c, false), op_dec); break;
    case 0x3A: rmw_a(c, op_dec); break;
    case 0x04: rmw(c, ea_dp(c), op_tsb); break;
    case 0x0C: rmw(c, ea_abs(c), op_tsb); break;
    case 0x14: rmw(c, ea_dp(c), op_trb); break;
    case 0x1C: rmw(c, ea_abs(c), op_trb); break;

    // BIT and STZ
    case 0x24: op_bit(c, load_m(c, ea_dp(c))); break;
    case 0x2C: op_bit(c, load_m(c, ea_abs(c))); break;
    case 0x34: op_bit(c, load_m(c, ea_dp_x(c))); break;
    case 0x3C: op_bit(c, load_m(c, ea_abs_x(c, true))); break;
    case 0x89: op_bit_imm(c, imm_m(c)); break;
    // STZ follows the width of M, like STA, and sets no flags.
    case 0x64: store_m(c, ea_dp(c), 0); break;
    case 0x74: store_m(c, ea_dp_x(c), 0); break;
    case 0x9C: store_m(c, ea_abs(c), 0); break;
    case 0x9E: store_m(c, ea_abs_x(c, false), 0); break;

    // Index registers: loads, stores, compares
    case 0xA0: op_ldy(c, imm_x(c)); break;
    // Operands for X and Y take their width from the X flag, through load_x, store_x and imm_x.
    // Using the _m variants here would go wrong whenever M and X differ.
    case 0xA4: op_ldy(c, load_x(c, ea_dp(c))); break;
    case 0xAC: op_ldy(c, load_x(c, ea_abs(c))); break;
    case 0xB4: op_ldy(c, load_x(c, ea_dp_x(c))); break;
    case 0xBC: op_ldy(c, load_x(c, ea_abs_x(c, true))); break;
    case 0xA2: op_ldx(c, imm_x(c)); break;
    case 0xA6: op_ldx(c, load_x(c, ea_dp(c))); break;
    case 0xAE: op_ldx(c, load_x(c, ea_abs(c))); break;
    // LDX and STX index with Y, since X is itself the register being moved.
    case 0xB6: op_ldx(c, load_x(c, ea_dp_y(c))); break;
    case 0xBE: op_ldx(c, load_x(c, ea_abs_y(c, true))); break;
    case 0x84: store_x(c, ea_dp(c), c->y); break;
    case 0x8C: store_x(c, ea_abs(c), c->y); break;
    case 0x94: store_x(c, ea_dp_x(c), c->y); break;
    case 0x86: store_x(c, ea_dp(c), c->x); break;
    case 0x8E: store_x(c, ea_abs(c), c->x); break;
    case 0x96: store_x(c, ea_dp_y(c), c->x); break;
    case 0xC0: op_cpy(c, imm_x(c)); break;
    case 0xC4: op_cpy(c, load_x(c, ea_dp(c))); break;
    case 0xCC: op_cpy(c, load_x(c, ea_abs(c))); break;
    case 0xE0: op_cpx(c, imm_x(c)); break;
    case 0xE4: op_cpx(c, load_x(c, ea_dp(c))); break;
    case 0xEC: op_cpx(c, load_x(c, ea_abs(c))); break;
    // The arithmetic is done in 32 bits and cut to the register's width by set_index, so 0 - 1
    // becomes 0xFF or 0xFFFF. C isn't affected.
    case 0xE8: set_index(c, c->x, c->x + 1u); break;
    case 0xC8: set_index(c, c->y, c->y + 1u); break;
    case 0xCA: set_index(c, c->x, c->x - 1u); break;
    case 0x88: set_index(c, c->y, c->y - 1u); break;

    // Transfers
    case 0xAA: set_index(c, c->x, c->a); break;  // TAX
    case 0xA8: set_index(c, c->y, c->a); break;  // TAY
    case 0xBA: set_index(c, c->x, c->sp); break; // TSX
    case 0x9B: set_index(c, c->y, c->x); break;  // TXY
    case 0xBB: set_index(c, c->x, c->y); break;  // TYX
    // With M clear and X set, A gets a zero high byte, because 8-bit index registers hold one.
    // With M set only the low byte of A changes.
    case 0x8A: set_a(c, c->x); break;            // TXA
    case 0x98: set_a(c, c->y); break;            // TYA
    // TXS and TCS set no flags, unlike the other transfers here.
    case 0x9A: c->sp = c->x; break;              // TXS: all 16 bits, in emulation mode too
    case 0x1B: c->sp = c->a; break;              // TCS
    // TSC, TCD and TDC always move 16 bits and take N and Z from all 16, whatever M says, so TSC
    // and TDC overwrite B too.
    case 0x3B: c->a = c->sp; nz16(c, c->a); break;  // TSC
    case 0x5B: c->dp = c->a; nz16(c, c->dp); break; // TCD
    case 0x7B: c->a = c->dp; nz16(c, c->a); break;  // TDC
    case 0xEB:                                       // XBA
      c->a = u16((c->a >> 8) | (c->a << 8));
      // The flags come from the new low byte, at 8 bits even when A is 16 bits wide.
      nz8(c, c->a);
      break;

    // Stack
    case 0x08: push8(c, cpu65_pack_p(c)); break;  // PHP
    // Must go through set_p and not just set the flags, as the pulled byte can change the register
    // widths.
    case 0x28: set_p(c, pull8(c)); break;         // PLP
    case 0x48:                                    // PHA
      if (c->mf) {
        push8(c, u8(c->a));
      } else {
        c->cycles++;
        push16(c, c->a);
      }
      break;
    case 0x68:  // PLA
      if (c->mf) {
        set_a(c, pull8(c));
      } else {
        c->cycles++;
        set_a(c, pull16(c));
      }
      break;
    case 0xDA:  // PHX
    case 0x5A:  // PHY
    {
      // PHX and PHY share this body. The width follows the X flag, not M as for PHA, and the
      // second byte costs one more cycle.
      u16 v = opcode == 0xDA ? c->x : c->y;
      if (c->xf) {
        push8(c, u8(v));
      } else {
        c->cycles++;
        push16(c, v);
      }
      break;
    }
    case 0xFA:  // PLX
    case 0x7A:  // PLY
    {
      // A reference, so that set_index writes straight into the chosen register and sets N and Z
      // as well.
      u16 &reg = opcode == 0xFA ? c->x : c->y;
      if (c->xf) {
        set_index(c, reg, pull8(c));
      } else {
        c->cycles++;
        set_index(c, reg, pull16(c));
      }
      break;
    }
    case 0x8B: push8(c, c->db); break;  // PHB
    case 0xAB:                          // PLB
      c->db = pull8(c);
      // PLB and PLD set N and Z from the pulled value at its own fixed width, independent of M and
      // X.
      nz8(c, c->db);
      break;
    case 0x4B: push8(c, c->pb); break;   // PHK
    case 0x0B: push16(c, c->dp); break;  // PHD
    case 0x2B:                           // PLD
      c->dp = pull16(c);
      nz16(c, c->dp);
      break;
    case 0xF4: {  // PEA
      u16 v = fetch16(c);
      if (v == kPeaClearsY) c->y = 0;
      push16(c, v);
      break;
    }
    case 0xD4: {  // PEI
      // The word in the direct page is pushed itself; no memory is read through it. It is always
      // 16 bits, so nothing is charged here beyond a possible unaligned D.
      Addr a = ea_dp(c);
      push16(c, cpu65_read_word(c, a.lo, a.hi));
      break;
    }
    case 0x62: {  // PER
      u16 offset = fetch16(c);
      // The offset counts from the next instruction, so c->pc must be read after fetch16 has moved
      // it. Hence the separate statement.
      push16(c, u16(c->pc + offset));
      break;
    }

    // Branches
    case 0x10: branch(c, !c->n); break;
    case 0x30: branch(c, c->n); break;
    case 0x50: branch(c, !c->v); break;
    case 0x70: branch(c, c->v); break;
    case 0x90: branch(c, !c->c); break;
    case 0xB0: branch(c, c->c); break;
    case 0xD0: branch(c, !c->z); break;
    case 0xF0: branch(c, c->z); break;
    case 0x80: {  // BRA: the table already holds the taken branch
      // Doesn't use branch(), which would add the taken-branch cycle a second time.
      i8 offset = i8(fetch8(c));
      c->pc = u16(c->pc + offset);
      break;
    }
    case 0x82: {  // BRL
      // Unsigned arithmetic is enough for a signed offset: adding 0xFFFD modulo 0x10000 is the
      // same as subtracting 3.
      u16 offset = fetch16(c);
      c->pc = u16(c->pc + offset);
      break;
    }

    // Jumps, calls and returns
    case 0x4C: c->pc = fetch16(c); break;  // JMP abs
    case 0x5C: {                           // JML long
      u32 t = fetch24(c);
      c->pb = u8(t >> 16);
      c->pc = u16(t);
      break;
    }
    // The pointer is read from bank 0, but PB is kept, so the jump stays in the current program
    // bank.
    case 0x6C: c->pc = pointer16(c, fetch16(c)); break;  // JMP (abs)
    case 0x7C: c->pc = pointer_abs_x(c); break;          // JMP (abs,X)
    case 0xDC: {                                         // JML [abs]
      // The pointer in bank 0 is three bytes long and its third byte becomes the new PB.
      u32 t = pointer24(c, fetch16(c));
      c->pb = u8(t >> 16);
      c->pc = u16(t);
      break;
    }
    case 0x20: {  // JSR abs
      u16 t = fetch16(c);
      // The pushed value is the address of the call's last byte, not of the next instruction. A
      // JSR at 0x8000 leaves PC at 0x8003 and pushes 0x8002; RTS adds the one back.
      push16(c, u16(c->pc - 1));
      c->pc = t;
      break;
    }
    case 0xFC: {  // JSR (abs,X)
      // The pointer is resolved in full before the push, so PC already stands past the operand
      // when the return address is computed.
      u16 t = pointer_abs_x(c);
      push16(c, u16(c->pc - 1));
      c->pc = t;
      break;
    }
    case 0x22: {  // JSL
      u32 t = fetch24(c);
      // The old PB goes first and therefore lies deepest; RTL pulls the address and then the bank.
      // PB may only be replaced after it has been pushed.
      push8(c, c->pb);
      push16(c, u16(c->pc - 1));
      c->pb = u8(t >> 16);
      c->pc = u16(t);
      break;
    }
    case 0x60: c->pc = u16(pull16(c) + 1); break;  // RTS
    case 0x6B:                                     // RTL
      c->pc = pull16(c);
      c->pb = pull8(c);
      // The increment is confined to 16 bits and never carries into the bank just pulled.
      c->pc++;
      break;
    case 0x40:  // RTI: pulls PB in every mode, matching interrupt entry, BRK and COP
      c->cycles++;
      // P was pushed last, so it comes off first. Unlike RTS and RTL, no 1 is added to the pulled
      // PC, because cpu65_enter_vector pushes the exact address to resume at.
      set_p(c, pull8(c));
      c->pc = pull16(c);
      c->pb = pull8(c);
      break;
    case 0x00: op_brk(c); break;
    case 0x02: op_cop(c); break;

    // Flags and modes
    case 0x18: c->c = 0; break;  // CLC
    case 0x38: c->c = 1; break;  // SEC
    case 0x58: c->i = 0; break;  // CLI
    case 0x78: c->i = 1; break;  // SEI
    case 0xB8: c->v = 0; break;  // CLV
    case 0xD8: c->d = 0; break;  // CLD
    case 0xF8: c->d = 1; break;  // SED
    case 0xC2: {                 // REP
      u8 bits = fetch8(c);
      // Clears the flags whose bits are set in the operand. Going through set_p keeps M and X at 1
      // in emulation mode.
      set_p(c, u8(cpu65_pack_p(c) & ~bits));
      break;
    }
    case 0xE2: {  // SEP
      u8 bits = fetch8(c);
      // Setting bit 4 narrows X and Y, and set_p then clears their high bytes for good.
      set_p(c, u8(cpu65_pack_p(c) | bits));
      break;
    }
    case 0xFB: {  // XCE
      // Exchanges C and E. The new E must be in place before set_p runs, since set_p looks at it
      // to force 8-bit widths and a page 1 stack on entry to emulation mode.
      u8 carry = c->c;
      c->c = c->e;
      c->e = carry;
      set_p(c, cpu65_pack_p(c));
      break;
    }

    // Block moves, one byte per step
    case 0x54: block_move(c, 1); break;   // MVN
    case 0x44: block_move(c, -1); break;  // MVP

    // The rest
    case 0xCB: c->waiting = 1; break;  // WAI
    case 0xDB: c->stopped = 1; break;  // STP
    // Takes one operand byte and ignores it; without the fetch that byte would be executed as the
    // next opcode.
    case 0x42: fetch8(c); break;       // WDM
    case 0xEA: break;                  // NOP
  }
}
