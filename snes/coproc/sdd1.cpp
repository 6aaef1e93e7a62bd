/*
 * Decompresses bitstreams from cartridge ROM for two kinds of reader, and maps addresses into that
 * ROM through four switchable 1 MiB banks. Two enable masks control the channels, and a channel
 * works only while its bit is set in both. For DMA, arming records source and count, the first
 * byte asked for unpacks the transfer into the channel's buffer, and later calls hand it out. For
 * CPU reads, mirrored channel writes supply address and length, and reads of exactly that address
 * are answered from a stream buffer. Both paths share one decoder, which fetches its input through
 * the bank map, and both clear the channel's decompression bit after the last byte.
 */
#include "snes/coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/env_switch.h"
#include "runtime/base/le_bytes.h"
#include "runtime/base/state_stream.h"
#include "snes/cart.h"
#include "snes/part_links.h"

namespace {

EnvSwitch s_debug_switch{"DROVANE_SDD1_DEBUG"};
EnvSwitch s_mmc_map_switch{"DROVANE_MMC_MAP"};

// One count for each capped kind of trace line, shared by all chips and not cleared by a reset.
// The decoder's own traces have no cap.
int s_reg_lines, s_mmc_lines, s_decomp_lines, s_ch_lines, s_cpu_read_lines, s_cpu_decomp_lines;

bool mmc_map_trace() {
  const char *v = env_switch_value(&s_mmc_map_switch);
  // A value that starts with 0 counts as off, just like an unset or empty one.
  return v && *v && *v != '0';
}

// The probability states: generator (code number), next state after an MPS run, after an LPS.
struct Evolution {
  u8 code, next_mps, next_lps;
};
// States 25 to 32 are a fast start: each finished run raises the code number by one, and an LPS
// drops into the slower ladder of states 1 to 24, for example from 28 (code 3) to 8 (code 1). No
// entry leads back to state 0, and every successor is below 33, so a status value is always a
// valid index.
constexpr Evolution kEvolution[33] = {
    {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
    {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
    {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
    {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
    {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22}};

// MPS run length before the LPS, by the codeword's leading 1 and its g payload bits:
// (2^g - 1) minus the payload read backwards.
struct RunTable {
  u8 v[256];
  constexpr RunTable() : v() {
    for (int i = 1; i < 256; i++) {
      // Ends with j as the position of the highest set bit, which is the number of payload bits
      // below it.
      int j = 0;
      while ((2 << j) <= i) j++;
      const int low = i - (1 << j);
      int rev = 0;
      for (int b = 0; b < j; b++)
        if (low >> b & 1) rev |= 1 << (j - 1 - b);
      // For i = 5 (binary 101), j is 2 and the payload 01 reads backwards as 10, so the run is 3 -
      // 2 = 1.
      v[i] = u8(((1 << j) - 1) - rev);
    }
  }
};
constexpr RunTable kRunTable;
static_assert(kRunTable.v[4] == 3 && kRunTable.v[5] == 1 && kRunTable.v[6] == 2 && kRunTable.v[128] == 127);

// One decompression: the input bit reader, eight run generators, 32 contexts and the planes.
struct Decoder {
  Sdd1 *chip;
  bool debug;
  // Address of the byte being read; bit_count says how many of its bits are used up, 0 to 7
  // between codewords.
  u32 addr;
  u32 bit_count;
  // Indexed by code number, not by context: contexts whose states share a code draw from the same
  // run. run holds the MPS bits still owed, and lps says that an LPS follows them.
  u16 run[8];
  u8 lps[8];
  u8 status[32];
  u8 mps[32];
  // The bits already decoded for each plane, newest in bit 0; next_bit builds its context from
  // them.
  u16 prev[8];
  // May wrap at 65536 without harm, since only its low seven bits are looked at.
  u16 bit_number;
  u8 plane;
  u8 plane_type;
  u8 ctx_type;

  u8 byte_at(u32 a) { return sdd1_mmc_read(chip, a & 0xFFFFFF); }

  // Returns the next codeword with its first bit in bit 7. A leading 0 is the whole codeword and
  // uses one bit; a leading 1 is followed by k payload bits, so 1 + k bits are used. Bits below
  // the payload are left over from the stream, and the caller must shift them out.
  u8 codeword(u32 k) {
    const u8 b0 = byte_at(addr);
    u8 c = u8(b0 << bit_count);
    bit_count++;
    if (debug)
      fprintf(stderr, "[SDD1_GCR_DEBUG] byte_ptr=%u byte0=%02X bit_count=%u code_len=%u codeword_partial=%02X\n",
              addr, b0, bit_count, k, c);
    if (c & 0x80) {
      const u8 b1 = byte_at(addr + 1);
      // Fills the low bits that the shift left empty. With 4 bits used before the call, b0 << 4
      // leaves four gaps, bit_count is now 5, and b1 >> 4 fits them exactly.
      c = u8(c | b1 >> (9 - bit_count));
      bit_count += k;
      if (debug)
        fprintf(stderr, "[SDD1_GCR] byte0=%02X byte1=%02X bit_count=%u code_len=%u codeword=%02X ESCAPE\n", b0, b1,
                bit_count, k, c);
    } else if (debug) {
      fprintf(stderr, "[SDD1_GCR] byte0=%02X bit_count=%u code_len=%u codeword=%02X\n", b0, bit_count, k, c);
    }
    if (bit_count >= 8) {
      // One step is enough: bit_count is at most 8 after the leading bit and k is at most 7, so
      // the sum never passes 15.
      addr = (addr + 1) & 0xFFFFFF;
      bit_count &= 7;
    }
    return c;
  }

  u8 generator(u32 g, bool *end_of_run) {
    // A new codeword is read only when the old run is fully spent, including its closing LPS.
    // Reading earlier would take bits out of order, as all eight generators share one input.
    const bool refill = run[g] == 0 && !lps[g];
    if (debug)
      fprintf(stderr, "[SDD1_BG_PRE] code_num=%u MPScount(BEFORE)=%u LPSind(BEFORE)=%u will_call_getRunCount=%u\n", g,
              run[g], lps[g], refill ? 1u : 0u);
    if (refill) {
      const u8 c = codeword(g);
      if (c & 0x80) {
        lps[g] = 1;
        // g ^ 7 equals 7 - g here, so the shift keeps the leading 1 and the g payload bits. With g
        // = 2 and c = A0, the index is 5 and the run is 1: one MPS, then the LPS.
        run[g] = kRunTable.v[c >> (g ^ 7)];
        if (debug)
          fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=1 MPScount=%u (table_idx=%u)\n", g, c, run[g],
                  unsigned(c >> (g ^ 7)));
      } else {
        // A leading 0 stands for a full run of 2^g MPS bits with no LPS after it.
        run[g] = u16(1u << g);
        if (debug) fprintf(stderr, "[SDD1_GRC] code_num=%u codeword=%02X -> LPSind=0 MPScount=%u\n", g, c, run[g]);
      }
      if (debug) fprintf(stderr, "[SDD1_BG_MID] code_num=%u MPScount(AFTER)=%u LPSind(AFTER)=%u\n", g, run[g], lps[g]);
    }
    u8 bit;
    if (run[g]) {
      bit = 0;
      run[g]--;
    } else {
      // The run is used up but its LPS is still owed. Clearing the flag lets the next call refill.
      bit = 1;
      lps[g] = 0;
    }
    *end_of_run = run[g] == 0 && !lps[g];
    if (debug) {
      fprintf(stderr, "[SDD1_BG_POST] code_num=%u MPScount=%u LPSind=%u -> bit=%u\n", g, run[g], lps[g], bit);
      fprintf(stderr, "[SDD1_BG] code_num=%u MPScount=%u LPSind=%u -> bit=%u endOfRun=%u\n", g, run[g], lps[g], bit,
              *end_of_run ? 1u : 0u);
    }
    return bit;
  }

  // Decodes one bit for a context. The generator only says whether the prediction held, so its bit
  // is XORed with the context's MPS to get the real value.
  u8 estimate(u32 context) {
    const u8 s = status[context];
    const u8 g = kEvolution[s].code;
    // Taken before the adaptation below, which may flip the MPS; the returned bit must use the old
    // prediction.
    const u8 was_mps = mps[context];
    bool end = false;
    const u8 bit = generator(g, &end);
    // Only the context that draws the last bit of a run adapts, even if other contexts used up the
    // rest of it.
    if (end) {
      if (bit) {
        // In the two lowest states an LPS means that the prediction itself is wrong, so it is
        // inverted.
        if (s <= 1) mps[context] ^= 1;
        status[context] = kEvolution[s].next_lps;
      } else {
        status[context] = kEvolution[s].next_mps;
      }
    }
    if (debug)
      fprintf(stderr, "[SDD1_PEM] context=%u currStatus=%u code_num=%u currentMPS=%u bit=%u endOfRun=%u\n", context, s,
              g, was_mps, bit, end ? 1u : 0u);
    return u8(bit ^ was_mps);
  }

  u8 next_bit() {
    // Picks the plane of the next bit. Type 00 alternates planes 0 and 1; types 40 and 80
    // alternate within a pair and move to the next pair every 128 bits (16 output bytes), through
    // four pairs or two; type C0 steps through all eight planes.
    switch (plane_type) {
      case 0x00: plane ^= 1; break;
      case 0x40:
        plane ^= 1;
        if ((bit_number & 0x7F) == 0) plane = u8((plane + 2) & 7);
        break;
      case 0x80:
        plane ^= 1;
        if ((bit_number & 0x7F) == 0) plane ^= 2;
        break;
      default: plane = u8(bit_number & 7); break;
    }
    const u16 p = prev[plane];
    // Bit 4 is the plane's parity and the low four bits come from its history, so the context
    // stays below 32. With eight pixels to a row, bit 0 is the pixel to the left and bits 6 to 8
    // are the row above. For p = 81 and type 00 the result is 4 | 1 = 5, or 21 on an odd plane.
    u32 context = u32(plane & 1) << 4;
    switch (ctx_type) {
      case 0x00: context |= u32((p & 0x1C0) >> 5) | (p & 1); break;
      case 0x10: context |= u32((p & 0x180) >> 5) | (p & 1); break;
      case 0x20: context |= u32((p & 0xC0) >> 5) | (p & 1); break;
      default: context |= u32((p & 0x180) >> 5) | (p & 3); break;
    }
    const u8 bit = estimate(context);
    if (debug)
      fprintf(stderr, "[SDD1_CM] bitplane_type=%02X contextBitsInfo=%02X bit_number=%u currBitplane=%u currContext=%u -> bit=%u\n",
              plane_type, ctx_type, bit_number, plane, context, bit);
    prev[plane] = u16(p << 1 | bit);
    bit_number++;
    return bit;
  }
};

Sdd1DmaChannel &dma_channel(Sdd1 *c, int channel) { return c->dma_channels[channel & 7]; }

// Each channel keeps one transfer-sized buffer for the life of the chip, so a transfer does not
// allocate once the channel has run once.
u8 *channel_buffer(u8 **slot) {
  // A failed allocation leaves the slot null, so the caller must check, and a later call tries
  // again.
  if (!*slot) *slot = static_cast<u8 *>(malloc(kSdd1MaxTransfer));
  return *slot;
}

void print_first16(const u8 *b, u32 n) {
  for (u32 i = 0; i < n && i < 16; i++) fprintf(stderr, "%02X ", b[i]);
  fputc('\n', stderr);
}

// Drops the decoded data but keeps address, length and armed, so the stream can be decoded again
// from the same settings.
void stream_release(Sdd1Stream &st) {
  free(st.buffer);
  st.buffer = nullptr;
  st.buffer_len = st.buffer_pos = 0;
}

}  // namespace

bool sdd1_debug_enabled() { return env_switch_set(&s_debug_switch); }

Sdd1 *sdd1_new(const u8 *rom, u32 rom_size) {
  Sdd1 *c = static_cast<Sdd1 *>(calloc(1, sizeof(Sdd1)));
  if (!c) return nullptr;
  // Borrowed, not copied: the ROM must outlive the chip, and sdd1_free leaves it alone.
  c->rom = rom;
  c->rom_size = rom ? rom_size : 0;
  return c;
}

void sdd1_free(Sdd1 *c) {
  if (!c) return;
  for (Sdd1DmaChannel &d : c->dma_channels) free(d.buffer);
  for (Sdd1Stream &st : c->cpu_streams) free(st.buffer);
  free(c);
}

void sdd1_reset(Sdd1 *c) {
  c->dma_enable = c->decomp_enable = 0;
  // Slot i maps bank i, so the first 4 MiB appear in order.
  for (int i = 0; i < 4; i++) c->bank_map[i] = u8(i);
  for (Sdd1DmaChannel &d : c->dma_channels) {
    // Clearing the struct would lose the only pointer to the channel's buffer, so it is carried
    // across.
    u8 *keep = d.buffer;
    d = Sdd1DmaChannel{};
    d.buffer = keep;
  }
  for (Sdd1Stream &st : c->cpu_streams) {
    stream_release(st);
    st = Sdd1Stream{};
  }
}

u8 sdd1_read_reg(Sdd1 *c, u16 address) {
  // Only the low four address bits are decoded. Offsets 8 to F read as 0 and, in sdd1_write, are
  // ignored.
  if (address & 0x8) return 0;
  switch (address & 0x7) {
    case 0x0: return c->dma_enable;
    case 0x1: return c->decomp_enable;
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: return c->bank_map[address & 3];
    default: return 0;
  }
}

void sdd1_write(Sdd1 *c, u16 address, u8 value) {
  if (address & 0x8) return;
  const u32 reg = address & 7;
  if (reg <= 1 && sdd1_debug_enabled() && s_reg_lines < 30) {
    s_reg_lines++;
    fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", int(reg), value, address);
  }
  switch (reg) {
    case 0: c->dma_enable = value; return;
    case 1:
      c->decomp_enable = value;
      for (int i = 0; i < 8; i++) {
        Sdd1Stream &st = c->cpu_streams[i];
        // For example, masks 03 and 01 leave only channel 0 live. A stream that was armed and has
        // lost its bit gives up its buffer.
        if ((c->decomp_enable & c->dma_enable) >> i & 1) {
          st.armed = 1;
        } else if (st.armed) {
          st.armed = 0;
          stream_release(st);
        }
      }
      return;
    case 4:
    case 5:
    case 6:
    // The low four bits choose the 1 MiB bank, and bit 7 is the mirror flag that sdd1_lorom_offset
    // tests.
    case 7: c->bank_map[reg & 3] = value & 0x8F; return;
    default: return;
  }
}

// Address bits 20 and 21 choose the slot, and the low 20 bits pass through. With bank_map[1] = 5,
// D12345 gives 512345. Returns -1 without a ROM or past its end.
i64 sdd1_mmc_map(Sdd1 *c, u32 a) {
  if (!c->rom) return -1;
  const u32 offset = u32(c->bank_map[(a >> 20) & 3] & 0x0F) << 20 | (a & 0xFFFFF);
  if (mmc_map_trace()) {
    const u32 x = a & 0xFFFFFF;
    if ((x >= 0xC20000 && x <= 0xC20FFF) || (x >= 0xC2D000 && x <= 0xC2DFFF) || (x >= 0xCA6000 && x <= 0xCA6FFF))
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", x, offset, c->bank_map[0],
              c->bank_map[1], c->bank_map[2], c->bank_map[3]);
  }
  return offset < c->rom_size ? i64(offset) : -1;
}

u8 sdd1_mmc_read(Sdd1 *c, u32 a) {
  const i64 off = sdd1_mmc_map(c, a);
  const u8 v = off >= 0 ? c->rom[off] : 0;
  if (sdd1_debug_enabled() && s_mmc_lines < 50) {
    s_mmc_lines++;
    // Worked out again for the trace, because off is only -1 when the address is unmapped.
    const u32 linear = u32(c->bank_map[(a >> 20) & 3] & 0x0F) << 20 | (a & 0xFFFFF);
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X r4806=%02X "
            "r4807=%02X)\n",
            a & 0xFFFFFF, linear, c->rom_size, off >= 0 ? v : 0xFF, c->bank_map[0], c->bank_map[1], c->bank_map[2],
            c->bank_map[3]);
  }
  return v;
}

i64 sdd1_lorom_offset(Sdd1 *c, u8 bank, u16 address) {
  if (!c->rom || address < 0x8000 || (bank & 0x40)) return -1;
  u32 b = bank & 0x7F;
  // With the mirror flag set, banks 20-3F (slot 1) or A0-BF (slot 3) repeat the ROM of banks
  // 00-1F. Bank 21 at 8000 then gives offset 008000 instead of 108000.
  if (b >= 0x20 && b <= 0x3F && (c->bank_map[bank < 0x80 ? 1 : 3] & 0x80)) b = bank & 0x1F;
  const u32 offset = b << 15 | (address & 0x7FFF);
  return offset < c->rom_size ? i64(offset) : -1;
}

// Writes exactly count bytes to out, which must have room for them, and returns the address of the
// input byte the decoder stopped in.
u32 sdd1_decompress(Sdd1 *c, u32 source, u32 count, u8 *out) {
  Decoder d;
  memset(&d, 0, sizeof d);
  d.chip = c;
  d.debug = sdd1_debug_enabled();
  source &= 0xFFFFFF;
  const u8 header = sdd1_mmc_read(c, source);
  d.plane_type = header & 0xC0;
  d.ctx_type = header & 0x30;
  d.addr = source;
  // The header takes only the top four bits of the first byte; the low four already belong to the
  // first codeword.
  d.bit_count = 4;
  // Chosen so that the first step in next_bit lands on plane 0: 1 ^ 1 = 0 for type 00, (6 + 2) & 7
  // = 0 for 40, and 2 ^ 2 = 0 for 80. Type C0 sets the plane from bit_number, so its entry has no
  // effect.
  static constexpr u8 kFirstPlane[4] = {1, 7, 3, 0};
  d.plane = kFirstPlane[d.plane_type >> 6];
  u32 n = 0;
  if (d.plane_type == 0xC0) {
    while (n < count) {
      u8 v = 0;
      // Type C0 yields one bit of each plane in turn, and they fill the byte from bit 0 up.
      for (int i = 0; i < 8; i++) v = u8(v | d.next_bit() << i);
      out[n++] = v;
    }
  } else {
    while (n < count) {
      u8 r1 = 0, r2 = 0;
      for (int i = 7; i >= 0; i--) {
        // The two planes of a pair alternate bit by bit, so both bytes are built together,
        // leftmost pixel in bit 7.
        r1 = u8(r1 | d.next_bit() << i);
        r2 = u8(r2 | d.next_bit() << i);
      }
      out[n++] = r1;
      // With an odd count the second byte is still decoded, but dropped.
      if (n < count) out[n++] = r2;
    }
  }
  return d.addr;
}

void sdd1_dma_arm(Sdd1 *c, int channel, u32 source, u16 count) {
  const u8 bit = u8(1 << (channel & 7));
  // Without both enable bits the call changes nothing, and the DMA runs as an ordinary one as far
  // as this chip is concerned.
  if (!(c->decomp_enable & c->dma_enable & bit) || !c->rom) return;
  Sdd1DmaChannel &d = dma_channel(c, channel);
  d.armed = 1;
  d.source = d.next_source = source & 0xFFFFFF;
  // A count of 0 stands for the largest transfer, not an empty one.
  d.remaining = count ? count : kSdd1MaxTransfer;
  d.buffer_valid = 0;
  d.buffer_len = d.buffer_pos = 0;
}

bool sdd1_channel_armed(Sdd1 *c, int channel) {
  const Sdd1DmaChannel &d = dma_channel(c, channel);
  return d.armed && d.remaining != 0;
}

u8 sdd1_decompress_for_dma(Sdd1 *c, int channel) {
  Sdd1DmaChannel &d = dma_channel(c, channel);
  const u8 bit = u8(1 << (channel & 7));
  if (!d.armed || d.remaining == 0) return 0;
  if (!d.buffer_valid) {
    const u32 n = d.remaining < kSdd1MaxTransfer ? d.remaining : kSdd1MaxTransfer;
    u8 *b = channel_buffer(&d.buffer);
    if (!b) {
      // Without memory the transfer ends here, with the same disarming as after its last byte.
      d.armed = 0;
      c->decomp_enable &= u8(~bit);
      return 0;
    }
    const u32 from = d.next_source;
    d.next_source = sdd1_decompress(c, from, n, b);
    d.buffer_len = n;
    d.buffer_pos = 0;
    d.buffer_valid = 1;
    if (sdd1_debug_enabled() && s_decomp_lines < 10) {
      s_decomp_lines++;
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel & 7, from, d.remaining, n);
      print_first16(b, n);
    }
  }
  // A loaded state can leave fewer buffered bytes than the count asks for; the rest are delivered
  // as 0.
  const u8 v = (d.buffer && d.buffer_pos < d.buffer_len) ? d.buffer[d.buffer_pos] : 0;
  d.buffer_pos++;
  if (--d.remaining == 0) {
    d.armed = 0;
    c->decomp_enable &= u8(~bit);
  }
  return v;
}

void sdd1_dma_mirror_write(Sdd1 *c, u16 address, u8 value) {
  // Address bits 4 to 6 give the channel, so a write to 4324 sets the bank byte of stream 2.
  const int ch = (address >> 4) & 7;
  Sdd1Stream &st = c->cpu_streams[ch];
  switch (address & 0xF) {
    case 0x2: st.address = (st.address & 0xFFFF00) | value; break;
    case 0x3: st.address = (st.address & 0xFF00FF) | u32(value) << 8; break;
    case 0x4: st.address = (st.address & 0x00FFFF) | u32(value) << 16; break;
    case 0x5: st.length = u16((st.length & 0xFF00) | value); break;
    case 0x6: st.length = u16((st.length & 0x00FF) | value << 8); break;
    default: return;
  }
  if (sdd1_debug_enabled() && s_ch_lines < 30) {
    s_ch_lines++;
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", ch, address, value);
  }
}

// Returns true and fills out only when a live stream's address equals a. The address does not
// advance, so repeated reads of one location walk through the data. If several streams match, the
// lowest channel that can deliver wins.
bool sdd1_cpu_read(Sdd1 *c, u32 a, u8 *out) {
  a &= 0xFFFFFF;
  if (sdd1_debug_enabled() && s_cpu_read_lines < 20) {
    s_cpu_read_lines++;
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", a,
            c->dma_enable & c->decomp_enable, c->dma_enable, c->decomp_enable);
  }
  const u8 enabled = c->dma_enable & c->decomp_enable;
  if (!enabled) return false;
  for (int i = 0; i < 8; i++) {
    Sdd1Stream &st = c->cpu_streams[i];
    if (!(enabled >> i & 1) || st.address != a) continue;
    if (!st.buffer) {
      const u32 n = st.length ? st.length : kSdd1MaxTransfer;
      st.buffer = static_cast<u8 *>(malloc(n));
      // Without memory this channel is passed over, and out stays untouched unless a later one
      // matches.
      if (!st.buffer) continue;
      sdd1_decompress(c, a, n, st.buffer);
      st.buffer_len = n;
      st.buffer_pos = 0;
      if (sdd1_debug_enabled() && s_cpu_decomp_lines < 10) {
        s_cpu_decomp_lines++;
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, a, n);
        print_first16(st.buffer, n);
      }
    }
    if (st.buffer_pos >= st.buffer_len) continue;
    *out = st.buffer[st.buffer_pos++];
    if (st.buffer_pos >= st.buffer_len) {
      stream_release(st);
      // With the bit cleared, the next read of this address no longer matches this stream.
      c->decomp_enable &= u8(~(1 << i));
      st.armed = 0;
    }
    return true;
  }
  return false;
}

void sdd1_save_load(Sdd1 *c, StateStream *s) {
  // Bytes 0 to 5 hold the registers, followed by eight records of 14 bytes, 118 in all. CPU
  // streams are not in the image, and a load leaves them as they are.
  u8 b[kSdd1StateBytes] = {};
  if (s->writing) {
    b[0] = c->dma_enable;
    b[1] = c->decomp_enable;
    memcpy(b + 2, c->bank_map, 4);
    for (int i = 0; i < 8; i++) {
      const Sdd1DmaChannel &d = c->dma_channels[i];
      u8 *p = b + 6 + 14 * i;
      p[0] = d.armed;
      le_put32(p + 1, d.source);
      le_put32(p + 5, d.next_source);
      le_put32(p + 9, d.remaining);
      p[13] = d.buffer_valid;
    }
  }
  s->io(s, b, sizeof b);
  // The chip is changed only below this line, so a failed stream leaves it as it was.
  if (s->failed || !state_stream_fills(s)) return;
  c->dma_enable = b[0];
  c->decomp_enable = b[1];
  // Masked as in sdd1_write, so that an image cannot hold a value the register would not keep.
  for (int i = 0; i < 4; i++) c->bank_map[i] = b[2 + i] & 0x8F;
  for (int i = 0; i < 8; i++) {
    Sdd1DmaChannel &d = c->dma_channels[i];
    const u8 *p = b + 6 + 14 * i;
    d.armed = p[0] != 0;
    d.source = le_get32(p + 1) & 0xFFFFFF;
    d.next_source = le_get32(p + 5) & 0xFFFFFF;
    const u32 left = le_get32(p + 9);
    d.remaining = left < kSdd1MaxTransfer ? left : kSdd1MaxTransfer;
    // The buffer is not in the image: the channel keeps what it holds (a rewind on the same
    // machine resumes inside it, since delivered + remaining is the buffer's length), and a
    // buffer shorter than the image's count delivers zeros.
    d.buffer_valid = p[13] != 0;
    // With a 100-byte buffer and 30 bytes left, delivery resumes at 70. With 120 left it starts at
    // the end, so only zeros follow.
    d.buffer_pos = d.remaining <= d.buffer_len ? d.buffer_len - d.remaining : d.buffer_len;
  }
}

// ---- The coprocessor link ----

namespace {

Sdd1 *as(void *chip) { return static_cast<Sdd1 *>(chip); }

void *link_create(Cart *cart) {
  Sdd1 *c = sdd1_new(cart->rom, cart->rom_size);
  // sdd1_new leaves all four slots on bank 0; the reset gives them their start-up mapping.
  if (c) sdd1_reset(c);
  return c;
}

u8 *link_host_pointer(void *chip, u8 bank, u16 address) {
  Sdd1 *c = as(chip);
  const i64 off = sdd1_mmc_map(c, u32(bank) << 16 | address);
  // The pointer matches the mapping only until a bank register changes, and runs on only within
  // its 1 MiB slot. Null means unmapped.
  return off >= 0 ? const_cast<u8 *>(c->rom) + off : nullptr;
}

// The initialiser is there for its side effect: it fills the link entry during program start,
// without a call from elsewhere.
[[maybe_unused]] const bool s_installed = (sdd1_install_links(), true);

}  // namespace

extern "C" void sdd1_install_links() {
  CoprocLink &l = g_coproc_links[kCartSdd1];
  l.create = link_create;
  l.destroy = [](void *chip) { sdd1_free(as(chip)); };
  l.reset = [](void *chip) { sdd1_reset(as(chip)); };
  l.read = [](void *chip, u8, u16 address, u8) { return sdd1_read_reg(as(chip), address); };
  l.write = [](void *chip, u8, u16 address, u8 value) { sdd1_write(as(chip), address, value); };
  l.host_pointer = link_host_pointer;
  l.lorom_offset = [](void *chip, u8 bank, u16 address) { return sdd1_lorom_offset(as(chip), bank, address); };
  l.stream_read = [](void *chip, u8 bank, u16 address, u8 *out) {
    // Bank and address are joined into the 24-bit form that the mapper and the stream match work
    // on.
    return sdd1_cpu_read(as(chip), u32(bank) << 16 | address, out);
  };
  l.mmc_read = [](void *chip, u8 bank, u16 address) { return sdd1_mmc_read(as(chip), u32(bank) << 16 | address); };
  l.channel_mirror_write = [](void *chip, u16 address, u8 value) { sdd1_dma_mirror_write(as(chip), address, value); };
  l.serialize = [](void *chip, StateStream *s) { sdd1_save_load(as(chip), s); };
  l.dma_arm = [](void *chip, int channel, u32 source, u16 count) { sdd1_dma_arm(as(chip), channel, source, count); };
  l.dma_armed = [](void *chip, int channel) { return sdd1_channel_armed(as(chip), channel); };
  l.dma_byte = [](void *chip, int channel) { return sdd1_decompress_for_dma(as(chip), channel); };
}
