/*
 * Interprets uPD77C25 instructions in step with the CPU's master clock and exchanges bytes with
 * the S-CPU through DR. dsp1_run turns elapsed master time into a budget of DSP cycles and spends
 * one on each call of step. The program raises RQM as it moves data through DR, and the S-CPU's
 * last byte of a transfer clears it. dsp1_read and dsp1_write act on the state as it stands, so a
 * caller has to bring the chip up to date with dsp1_run first. Without firmware the ports still
 * answer but no instruction runs.
 */
#include "snes/coproc/dsp1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/part_links.h"

namespace {

constexpr u64 kDspHz = 7600000;
constexpr u64 kMasterHz = 21477272;
// A saved budget is below one cycle; an image asking for more than about a frame of DSP time
// is damaged and would stall the next access.
constexpr i64 kMaxLoadedBudget = 1 << 17;

EnvSwitch s_rom_switch{"DROVANE_DSP1_ROM"};
EnvSwitch s_trace_switch{"DROVANE_DSP1_TIMING_TRACE"};
bool s_guard_reported;

// An unset switch, or a value that does not begin with 1, leaves the trace off.
bool timing_trace() {
  const char *v = env_switch_value(&s_trace_switch);
  return v && v[0] == '1';
}

// A chip without a cart or a clock pointer reads time 0, so clear_state also works before the chip
// is attached.
u64 clock_now(const Dsp1 *d) { return (d->cart && d->cart->clock) ? *d->cart->clock : 0; }

// ---- Timing trace ----

bool command_arity(u8 command, int *inputs) {
  // Gives the number of 16-bit words that follow the command byte. For other commands it returns
  // false and leaves `inputs` unset, so the caller must test the result first.
  switch (command) {
    case 0x00:
    case 0x20:
    case 0x04:
    case 0x10: *inputs = 2; return true;
    case 0x02: *inputs = 7; return true;
    case 0x06:
    case 0x08:
    case 0x0C:
    case 0x28: *inputs = 3; return true;
    case 0x0A: *inputs = 1; return true;
    case 0x18: *inputs = 4; return true;
    case 0x80: *inputs = 0; return true;
    default: return false;
  }
}

// Counts a finished port transfer and marks the cycle from which the wait for the next RQM is
// measured.
void trace_stage(Dsp1 *d) {
  d->trace.stage++;
  d->trace.start_cycle = d->cycle_count;
}

void trace_rqm_raised(Dsp1 *d) {
  const Dsp1Trace &t = d->trace;
  const unsigned long long cycles = d->cycle_count - t.start_cycle;
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", t.command, t.stage, cycles);
  int inputs;
  // The command byte makes stage 1 and each input word adds one. Command 00 takes two words, so
  // stage 3 is the wait after its last input, which is the computation itself.
  if (command_arity(t.command, &inputs) && t.stage == inputs + 1) {
    fprintf(stderr, "[dsp1-compute] command=%02x input=", t.command);
    for (int i = 0; i < t.input_count; i++) fprintf(stderr, "%s%04x", i ? "," : "", t.inputs[i]);
    fprintf(stderr, " dsp_cycles=%llu\n", cycles);
  }
}

// ---- Instructions ----

Dsp1Flags &flags_of(Dsp1 *d, int b) { return b ? d->fb : d->fa; }

// Stores a value for both the ALU forms and the immediate load. DP and RP are cut to their widths
// here, which keeps later table indexes in range.
void write_dst(Dsp1 *d, u32 dst, u16 v) {
  Dsp1Regs &r = d->r;
  switch (dst & 15) {
    case 0: break;
    case 1: r.a = v; break;
    case 2: r.b = v; break;
    case 3: r.tr = v; break;
    case 4: r.dp = v & 0xFF; break;
    case 5: r.rp = v & 0x3FF; break;
    case 6:
      r.dr = v;
      r.rqm = 1;
      break;
    // RQM and DRS are not taken from the written value, because the DR handshake drives them.
    case 7:
      r.p0 = v & 1;
      r.p1 = v >> 1 & 1;
      r.ei = v >> 7 & 1;
      r.sic = v >> 8 & 1;
      r.soc = v >> 9 & 1;
      r.drc = v >> 10 & 1;
      r.dma = v >> 11 & 1;
      r.usf0 = v >> 13 & 1;
      r.usf1 = v >> 14 & 1;
      break;
    case 8:
    case 9: r.so = v; break;
    case 10: r.k = v; break;
    // Codes 11 and 12 load both multiplier inputs in one instruction. Code 11 pairs the value with
    // the data ROM word at RP; code 12 pairs it with the RAM word at DP with bit 6 set, so DP 05
    // reads word 45.
    case 11:
      r.k = v;
      r.l = d->data_rom[r.rp & 0x3FF];
      break;
    case 12:
      r.l = v;
      r.k = d->data_ram[(r.dp | 0x40) & 0xFF];
      break;
    case 13: r.l = v; break;
    case 14: r.trb = v; break;
    default: d->data_ram[r.dp & 0xFF] = v; break;
  }
}

// Reads the source, runs the ALU, writes the destination, then steps the pointers. The order
// matters: the move carries the accumulator's old value, a move into the same accumulator replaces
// the ALU result, and RAM is addressed by DP as it was before its update.
void op_alu(Dsp1 *d, u32 w) {
  Dsp1Regs &r = d->r;
  const u32 pselect = w >> 20 & 3, alu = w >> 16 & 15, asl = w >> 15 & 1, dpl = w >> 13 & 3, dphm = w >> 9 & 15,
            rpdcr = w >> 8 & 1, src = w >> 4 & 15, dst = w & 15;
  u16 v = 0;
  switch (src) {
    case 0: v = r.trb; break;
    case 1: v = r.a; break;
    case 2: v = r.b; break;
    case 3: v = r.tr; break;
    case 4: v = r.dp; break;
    case 5: v = r.rp; break;
    case 6: v = d->data_rom[r.rp & 0x3FF]; break;
    // Gives the saturation value for A. After 7FFF + 0001 = 8000 S1 is 1, so this yields 7FFF, the
    // limit the sum went past.
    case 7: v = d->fa.s1 ? 0x7FFF : 0x8000; break;
    // Reading DR through this code raises RQM to ask for the next transfer; code 9 reads the same
    // register without asking.
    case 8:
      v = r.dr;
      r.rqm = 1;
      break;
    case 9: v = r.dr; break;
    case 10: v = dsp1_status(d); break;
    case 11:
    case 12: v = r.si; break;
    case 13: v = r.k; break;
    case 14: v = r.l; break;
    default: v = d->data_ram[r.dp & 0xFF]; break;
  }
  // ALU code 0 leaves the accumulator and both flag sets untouched, so the instruction is a plain
  // move.
  if (alu) {
    u16 p = 0;
    switch (pselect) {
      case 0: p = d->data_ram[r.dp & 0xFF]; break;
      case 1: p = v; break;
      case 2: p = r.m; break;
      default: p = r.n; break;
    }
    u16 &acc = asl ? r.b : r.a;
    Dsp1Flags &f = flags_of(d, int(asl));
    // The carry comes from the other accumulator's flags. This lets a low word in one accumulator
    // pass its carry to a high word in the other.
    const u16 cin = flags_of(d, int(!asl)).c;
    const u16 x = acc;
    u16 res = 0;
    switch (alu) {
      case 1: res = x | p; break;
      case 2: res = x & p; break;
      case 3: res = x ^ p; break;
      case 4: res = u16(x - p); break;
      case 5: res = u16(x + p); break;
      case 6: res = u16(x - p - cin); break;
      case 7: res = u16(x + p + cin); break;
      case 8: res = u16(x - 1); break;
      case 9: res = u16(x + 1); break;
      case 10: res = u16(~x); break;
      case 11: res = u16((x >> 1) | (x & 0x8000)); break;
      case 12: res = u16(x << 1 | cin); break;
      case 13: res = u16(x << 2 | 3); break;
      case 14: res = u16(x << 4 | 15); break;
      default: res = u16(x << 8 | x >> 8); break;
    }
    // The updates below overwrite these two flags but still need their earlier values.
    const u8 old_ov1 = f.ov1, old_s1 = f.s1;
    f.s0 = res >> 15 & 1;
    // Once OV1 is set, S1 stays frozen at the sign of the overflowed result, which source 7 needs
    // to choose the limit.
    f.s1 = old_ov1 ? old_s1 : f.s0;
    f.z = res == 0;
    if (alu >= 4 && alu <= 9) {
      // Increment and decrement use 0 as the operand in the flag formulas, not the word chosen by
      // pselect, which they ignore.
      const u16 q = (alu == 8 || alu == 9) ? 0 : p;
      const bool adds = alu == 5 || alu == 7 || alu == 9;
      // An addition overflows when the result's sign differs from both operands; a subtraction
      // when the operands' signs differ and the result's differs from x. For 7FFF + 0001 = 8000, x
      // ^ res is FFFF and q ^ res is 8001, so bit 15 of their AND gives 1.
      f.ov0 = u8((((x ^ res) & (q ^ (adds ? res : x))) >> 15) & 1);
      // Bit 15 of x ^ res ^ q is the carry into the top bit, and XOR with the overflow turns it
      // into the carry out. FFFF + 0001 = 0000 gives 1 ^ 0 = 1; for subtraction the same bit is
      // the borrow.
      f.c = u8((((x ^ res ^ q) >> 15) & 1) ^ f.ov0);
      // A second overflow in the opposite direction cancels the first. If S1 is 1 from a positive
      // overflow and a negative one then leaves S0 at 0, the signs differ and OV1 clears;
      // otherwise OV1 is sticky.
      f.ov1 = (f.ov0 && old_ov1) ? u8(f.s0 == f.s1) : u8(old_ov1 | f.ov0);
    } else if (alu == 11) {
      f.c = x & 1;
      f.ov0 = f.ov1 = 0;
    } else if (alu == 12) {
      f.c = x >> 15 & 1;
      f.ov0 = f.ov1 = 0;
    } else {
      f.ov0 = f.ov1 = f.c = 0;
    }
    acc = res;
  }
  write_dst(d, dst, v);
  // A value just moved into DP is kept as loaded. Otherwise the low nibble steps within its 16
  // words and the high nibble is XORed: DP 3F with an increment and dphm 1 becomes 20.
  if (dst != 4) {
    u16 lo = r.dp & 0x0F;
    if (dpl == 1) lo = (lo + 1) & 0x0F;
    else if (dpl == 2) lo = (lo - 1) & 0x0F;
    else if (dpl == 3) lo = 0;
    r.dp = u16(((r.dp & 0xF0) ^ (dphm << 4)) | lo);
  }
  // RP counts down and wraps from 0 to 3FF, unless this instruction has just loaded it.
  if (dst != 5 && rpdcr) r.rp = (r.rp - 1) & 0x3FF;
}

void op_jump(Dsp1 *d, u32 w) {
  Dsp1Regs &r = d->r;
  const u32 cond = w >> 13 & 0x1FF;
  const u16 target = u16(w >> 2 & 0x7FF);
  bool take = false;
  switch (cond) {
    // The target comes from SO, not from the instruction word, so this case returns before
    // `target` can be used.
    case 0x000: r.pc = r.so & 0x7FF; return;
    case 0x100:
    case 0x101: take = true; break;
    case 0x140:
    case 0x141:
      // step has already advanced PC, so the pushed value is the address after the call. The stack
      // is a ring of 16 entries, and a seventeenth nested call overwrites the oldest.
      r.stack[r.sp & 15] = r.pc;
      r.sp = (r.sp + 1) & 15;
      take = true;
      break;
    case 0x0B0: take = (r.dp & 0x0F) == 0; break;
    case 0x0B1: take = (r.dp & 0x0F) != 0; break;
    case 0x0B2: take = (r.dp & 0x0F) == 0x0F; break;
    case 0x0B3: take = (r.dp & 0x0F) != 0x0F; break;
    default:
      // Bits 2 to 5 choose the flag and bit 1 the value that takes the jump. Code 08A gives index
      // 2 with bit 1 set: jump when A's Z is set. Codes 0B0 to 0B3 are the DP tests above, and
      // unknown codes fall through without jumping.
      if (cond >= 0x080 && cond <= 0x0BE && !(cond & 1) && (cond < 0x0B0 || cond >= 0x0B4)) {
        u8 flag;
        switch ((cond >> 2) & 0xF) {
          case 0x0: flag = d->fa.c; break;
          case 0x1: flag = d->fb.c; break;
          case 0x2: flag = d->fa.z; break;
          case 0x3: flag = d->fb.z; break;
          case 0x4: flag = d->fa.ov0; break;
          case 0x5: flag = d->fb.ov0; break;
          case 0x6: flag = d->fa.ov1; break;
          case 0x7: flag = d->fb.ov1; break;
          case 0x8: flag = d->fa.s0; break;
          case 0x9: flag = d->fb.s0; break;
          case 0xA: flag = d->fa.s1; break;
          case 0xB: flag = d->fb.s1; break;
          case 0xD: flag = r.siack; break;
          case 0xE: flag = r.soack; break;
          default: flag = r.rqm; break;
        }
        take = (cond & 2) ? flag != 0 : flag == 0;
      }
      break;
  }
  if (take) r.pc = target;
}

// Runs one instruction and counts it as one cycle. PC moves on before the instruction executes, so
// jumps, calls and returns simply overwrite it.
void step(Dsp1 *d) {
  Dsp1Regs &r = d->r;
  const u8 rqm_before = r.rqm;
  const u32 w = d->program_rom[r.pc & 0x7FF];
  r.pc = (r.pc + 1) & 0x7FF;
  switch (w >> 22 & 3) {
    case 0: op_alu(d, w); break;
    case 1:
      // The ALU part runs first, then the return address is popped, so one word does both.
      op_alu(d, w);
      r.sp = (r.sp - 1) & 15;
      r.pc = r.stack[r.sp] & 0x7FF;
      break;
    case 2: op_jump(d, w); break;
    default: write_dst(d, w & 15, u16(w >> 6)); break;
  }
  // The product is refreshed after each instruction, so an instruction sees M and N from the K and
  // L left before it. M holds the sign and upper 15 bits, N the lower 15 bits shifted up by one:
  // 4000 times 4000 gives M 2000 and N 0.
  const i32 product = i32(i16(r.k)) * i32(i16(r.l));
  r.m = u16(product >> 15);
  r.n = u16(u32(product) << 1);
  d->cycle_count++;
  if (!rqm_before && r.rqm && timing_trace()) trace_rqm_raised(d);
}

// Clears registers, flags and the time debt and takes the cart's present time, so time before a
// reset is not run afterwards. Both ROMs, the data RAM and cycle_count survive.
void clear_state(Dsp1 *d) {
  d->r = Dsp1Regs{};
  d->fa = d->fb = Dsp1Flags{};
  d->remainder = 0;
  d->budget = 0;
  d->last_master = clock_now(d);
}

// ---- The state section's register block ----

void pack_regs(const Dsp1Regs &r, u8 *b) {
  // Bytes 39 and 75 hold no field; clearing the block first gives them a fixed value.
  memset(b, 0, kDsp1RegisterBytes);
  for (int i = 0; i < 16; i++) le_put16(b + 2 * i, r.stack[i]);
  le_put16(b + 32, r.pc);
  le_put16(b + 34, r.rp);
  le_put16(b + 36, r.dp);
  b[38] = r.sp;
  const u16 words[] = {r.si, r.so, r.k, r.l, r.m, r.n, r.a, r.b, r.tr, r.trb, r.dr};
  for (int i = 0; i < 11; i++) le_put16(b + 40 + 2 * i, words[i]);
  const u8 bits[] = {r.p0, r.p1, r.ei, r.sic, r.soc, r.drc, r.dma, r.drs, r.usf0, r.usf1, r.rqm};
  memcpy(b + 62, bits, sizeof bits);
  b[73] = r.siack;
  b[74] = r.soack;
}

// Indexes are masked to their register widths and flag bytes made 0 or 1.
void unpack_regs(Dsp1Regs &r, const u8 *b) {
  for (int i = 0; i < 16; i++) r.stack[i] = le_get16(b + 2 * i) & 0x7FF;
  r.pc = le_get16(b + 32) & 0x7FF;
  r.rp = le_get16(b + 34) & 0x3FF;
  r.dp = le_get16(b + 36) & 0xFF;
  r.sp = b[38] & 15;
  u16 *words[] = {&r.si, &r.so, &r.k, &r.l, &r.m, &r.n, &r.a, &r.b, &r.tr, &r.trb, &r.dr};
  for (int i = 0; i < 11; i++) *words[i] = le_get16(b + 40 + 2 * i);
  u8 *bits[] = {&r.p0, &r.p1, &r.ei, &r.sic, &r.soc, &r.drc, &r.dma, &r.drs, &r.usf0, &r.usf1, &r.rqm};
  // dsp1_status shifts these bytes into place without masking them, so a 2 left in usf0 would
  // appear as usf1.
  for (int i = 0; i < 11; i++) *bits[i] = b[62 + i] != 0;
  r.siack = b[73] != 0;
  r.soack = b[74] != 0;
}

void pack_flags(const Dsp1Flags &f, u8 *b) {
  const u8 v[6] = {f.ov0, f.ov1, f.z, f.c, f.s0, f.s1};
  memcpy(b, v, 6);
}
void unpack_flags(Dsp1Flags &f, const u8 *b) {
  f.ov0 = b[0] != 0;
  f.ov1 = b[1] != 0;
  f.z = b[2] != 0;
  f.c = b[3] != 0;
  f.s0 = b[4] != 0;
  f.s1 = b[5] != 0;
}

}  // namespace

Dsp1 *dsp1_new() { return static_cast<Dsp1 *>(calloc(1, sizeof(Dsp1))); }

void dsp1_free(Dsp1 *d) { free(d); }

// DRS reads as 0 while DRC selects byte transfers, since there is no second half to wait for.
u16 dsp1_status(const Dsp1 *d) {
  const Dsp1Regs &r = d->r;
  return u16(r.rqm << 15 | r.usf1 << 14 | r.usf0 << 13 | (r.drc ? 0 : r.drs) << 12 | r.dma << 11 | r.drc << 10 |
             r.soc << 9 | r.sic << 8 | r.ei << 7 | r.p1 << 1 | r.p0);
}

bool dsp1_firmware_little_endian(const u8 *b) {
  const u32 v = u32(b[2]) << 16 | u32(b[1]) << 8 | b[0];
  if (v == 0x97C000) return true;
  // The byte sequence 97 C0 00 must be ruled out here, because its first byte is below C0 and the
  // last test would take it for little-endian. Other images count as little-endian if their first
  // word then reads as an immediate load or that byte is below C0.
  const bool exact = b[0] == 0x97 && b[1] == 0xC0 && b[2] == 0x00;
  return !exact && ((v >> 22) == 3 || b[0] < 0xC0);
}

// `img` must hold all 8192 bytes, as no length is checked: 2048 words of three bytes, then 1024
// words of two bytes from offset 6144.
const char *dsp1_parse_firmware(Dsp1 *d, const u8 *img) {
  const bool le = dsp1_firmware_little_endian(img);
  for (int i = 0; i < 2048; i++) {
    const u8 *p = img + 3 * i;
    d->program_rom[i] = le ? (u32(p[2]) << 16 | u32(p[1]) << 8 | p[0]) : (u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]);
  }
  for (int i = 0; i < 1024; i++) {
    const u8 *p = img + 6144 + 2 * i;
    d->data_rom[i] = le ? u16(p[1] << 8 | p[0]) : u16(p[0] << 8 | p[1]);
  }
  return le ? "little-endian" : "reversed";
}

int dsp1_load_firmware_file(Dsp1 *d, const char *path) {
  if (!d || !path || !*path) return 0;
  FILE *f = plat_open_read(path);
  if (!f) return 0;
  u8 *img = static_cast<u8 *>(malloc(kDsp1FirmwareBytes));
  if (!img) {
    fclose(f);
    return 0;
  }
  const size_t got = fread(img, 1, kDsp1FirmwareBytes, f);
  // Asking for one byte more reveals an oversized file, which the message then reports as 8193
  // bytes whatever its true length.
  u8 extra;
  const bool more = fread(&extra, 1, 1, f) == 1;
  fclose(f);
  if (got != kDsp1FirmwareBytes || more) {
    fprintf(stderr, "[dsp1] %s is %u bytes, expected 8192 - ignoring\n", path, unsigned(got + (more ? 1 : 0)));
    free(img);
    return 0;
  }
  const char *order = dsp1_parse_firmware(d, img);
  free(img);
  d->firmware_loaded = 1;
  dsp1_reset(d);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, order);
  return 1;
}

int dsp1_init(Dsp1 *d, const char *rom_path) {
  if (!d) return 0;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", "LLE");
  d->firmware_loaded = 0;
  const char *named = env_switch_value(&s_rom_switch);
  if (named && *named && dsp1_load_firmware_file(d, named)) return 1;
  static const char *const kNearby[] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                        "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  for (const char *p : kNearby)
    if (dsp1_load_firmware_file(d, p)) return 1;
  // The limit leaves room in the 1024-byte path: at most 1003 characters of directory, nine of
  // name and the terminator.
  if (rom_path && *rom_path && strlen(rom_path) < 1004) {
    const char *slash = nullptr;
    for (const char *c = rom_path; *c; c++)
      if (*c == '/' || *c == '\\') slash = c;
    if (slash) {
      char path[1024];
      const int dir = int(slash - rom_path + 1);
      // Only the three bare names are tried beside the ROM, not those under firmware/.
      for (int i = 0; i < 3; i++) {
        const char *name = kNearby[i];
        snprintf(path, sizeof path, "%.*s%s", dir, rom_path, name);
        if (dsp1_load_firmware_file(d, path)) return 1;
      }
    }
  }
  clear_state(d);
  fprintf(stderr,
          "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set DROVANE_DSP1_ROM or place "
          "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
  return 0;
}

void dsp1_reset(Dsp1 *d) {
  if (!d) return;
  clear_state(d);
}

void dsp1_run(Dsp1 *d, u64 target) {
  if (!d || d->running) return;
  const u64 last = d->last_master;
  // The clock moves even when the target lies behind it; that call then runs nothing, and later
  // time counts from the new point.
  d->last_master = target;
  if (target <= last) return;
  // The wide type keeps a large gap from overflowing, and the carried remainder stops rounding
  // from drifting. After 1000 master cycles the chip gets 353 cycles and keeps 18,522,984 for the
  // next call.
  const unsigned __int128 a = (unsigned __int128)(target - last) * kDspHz + d->remainder;
  const unsigned __int128 cycles = a / kMasterHz;
  d->remainder = u32(a % kMasterHz);
  d->budget += cycles > (unsigned __int128)(INT64_MAX / 2) ? INT64_MAX / 2 : i64(cycles);
  if (d->budget < 1) return;
  d->running = 1;
  const i64 limit = d->budget + 4096;
  i64 n = 0;
  for (; n < limit && d->budget >= 1; n++) {
    // Without firmware the budget is thrown away, so no debt builds up, and the message is printed
    // once for each chip.
    if (!d->firmware_loaded) {
      if (d->missing_count++ == 0)
        fprintf(stderr,
                "[dsp1] firmware missing; DSP-1 will not execute. Set DROVANE_DSP1_ROM or place dsp1b.rom/dsp1.rom "
                "nearby.\n");
      d->budget = 0;
      break;
    }
    step(d);
    d->budget--;
  }
  if (n >= limit) {
    if (!s_guard_reported) {
      s_guard_reported = true;
      fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
    }
    d->budget = 0;
  }
  d->running = 0;
}

u8 dsp1_read(Dsp1 *d, int select) {
  if (!d) return 0;
  Dsp1Regs &r = d->r;
  if (select & 1) return u8(dsp1_status(d) >> 8);
  // In byte mode one read completes the transfer. In word mode the low byte comes first and RQM
  // stays set until the high byte is read: DR 1234 yields 34, then 12.
  if (r.drc) {
    r.rqm = 0;
    return u8(r.dr);
  }
  if (!r.drs) {
    r.drs = 1;
    return u8(r.dr);
  }
  r.drs = 0;
  r.rqm = 0;
  if (timing_trace()) trace_stage(d);
  return u8(r.dr >> 8);
}

void dsp1_write(Dsp1 *d, int select, u8 value) {
  if (!d || (select & 1)) return;
  Dsp1Regs &r = d->r;
  const bool trace = timing_trace();
  if (r.drc) {
    // The trace takes a byte written in byte mode while RQM is set as a new command.
    if (trace && r.rqm) {
      d->trace.command = value;
      d->trace.stage = 0;
      d->trace.input_count = 0;
    }
    r.dr = u16((r.dr & 0xFF00) | value);
    r.rqm = 0;
    if (trace) trace_stage(d);
    return;
  }
  if (!r.drs) {
    r.dr = u16((r.dr & 0xFF00) | value);
    r.drs = 1;
    return;
  }
  r.dr = u16((r.dr & 0x00FF) | value << 8);
  r.drs = 0;
  r.rqm = 0;
  if (trace) {
    if (d->trace.input_count < 7) d->trace.inputs[d->trace.input_count++] = r.dr;
    trace_stage(d);
  }
}

void dsp1_serialize(Dsp1 *d, StateStream *s) {
  u8 b[kDsp1StateBytes] = {};
  if (s->writing) {
    // A real save first brings the chip up to the CPU, so the image holds everything it did
    // until now; a sizing walk leaves the chip alone, and a clock behind the chip (the frame's
    // end is ahead of the last instruction's start) does not pull it back.
    const u64 now = clock_now(d);
    if ((s->file || s->buffer) && now > d->last_master) dsp1_run(d, now);
    for (int i = 0; i < 256; i++) le_put16(b + 2 * i, d->data_ram[i]);
    pack_regs(d->r, b + 512);
    pack_flags(d->fa, b + 588);
    pack_flags(d->fb, b + 594);
    le_put64(b + 600, u64(d->budget));
    le_put32(b + 608, d->remainder);
    memcpy(b + 612, d->reserved, sizeof d->reserved);
  }
  s->io(s, b, kDsp1StateBytes);
  // A failed read leaves the chip as it was. The image holds neither the ROMs nor last_master.
  if (!s->failed && state_stream_fills(s)) {
    for (int i = 0; i < 256; i++) d->data_ram[i] = le_get16(b + 2 * i);
    unpack_regs(d->r, b + 512);
    unpack_flags(d->fa, b + 588);
    unpack_flags(d->fb, b + 594);
    const i64 budget = i64(le_get64(b + 600));
    d->budget = budget < 0 ? 0 : budget > kMaxLoadedBudget ? kMaxLoadedBudget : budget;
    // dsp1_run keeps the remainder below the divisor; the modulo restores that rule for a damaged
    // image.
    d->remainder = le_get32(b + 608) % u32(kMasterHz);
    memset(d->reserved, 0, sizeof d->reserved);
  }
}

// ---- The coprocessor links ----

namespace {

Dsp1 *as(void *chip) { return static_cast<Dsp1 *>(chip); }

// The cart is set before the first reset so that the chip starts at its clock. Missing firmware
// does not make creation fail.
void *link_create(Cart *cart) {
  Dsp1 *d = dsp1_new();
  if (!d) return nullptr;
  d->cart = cart;
  dsp1_init(d, nullptr);
  dsp1_reset(d);
  return d;
}

[[maybe_unused]] const bool s_installed = (dsp1_install_links(), true);

}  // namespace

extern "C" void dsp1_install_links() {
  static const int kTypes[2] = {kCartDsp1, kCartDsp1HiRom};
  for (int type : kTypes) {
    CoprocLink &l = g_coproc_links[type];
    l.create = link_create;
    l.destroy = [](void *chip) { dsp1_free(as(chip)); };
    l.reset = [](void *chip) { dsp1_reset(as(chip)); };
    l.run_until = [](void *chip, u64 time) { dsp1_run(as(chip), time); };
    l.rebase = [](void *chip, u64 now) { as(chip)->last_master = now; };
    // Address bit 12 selects the port: 6000 reaches DR and 7000 reaches SR.
    l.read = [](void *chip, u8, u16 address, u8) { return dsp1_read(as(chip), address >> 12 & 1); };
    l.write = [](void *chip, u8, u16 address, u8 value) { dsp1_write(as(chip), address >> 12 & 1, value); };
    l.serialize = [](void *chip, StateStream *s) { dsp1_serialize(as(chip), s); };
  }
}
