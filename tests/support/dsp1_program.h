// A small uPD77C25 assembler for DSP-1 tests: instruction words, an 8 KiB firmware image in
// either byte order, and the host-protocol program the tests run. Header-only.
#pragma once

#include <vector>

#include "snes/coproc/dsp1.h"

namespace dsp1asm {

enum Src { kTRB = 0, kA, kB, kTR, kDP, kRP, kROM, kSGN, kDR, kDRNF, kSR, kSIM, kSIL, kK, kL, kMEM };
enum Dst { kNON = 0, kToA, kToB, kToTR, kToDP, kToRP, kToDR, kToSR, kToSOL, kToSOM, kToK, kToKLR, kToKLM, kToL, kToTRB, kToMEM };
enum Alu { kNop = 0, kOr, kAnd, kXor, kSub, kAdd, kSbb, kAdc, kDec, kInc, kCmp, kShr1, kShl1, kShl2, kShl4, kXchg };
enum Psel { kPRam = 0, kPIdb = 1, kPM = 2, kPN = 3 };

inline u32 op(u32 src, u32 dst, u32 alu = kNop, u32 psel = kPIdb, u32 b = 0, u32 dpl = 0, u32 dphm = 0, u32 rpdcr = 0) {
  return psel << 20 | alu << 16 | b << 15 | dpl << 13 | dphm << 9 | rpdcr << 8 | src << 4 | dst;
}
inline u32 rt(u32 src, u32 dst) { return 1u << 22 | op(src, dst); }
inline u32 jp(u32 cond, u32 target) { return 2u << 22 | cond << 13 | target << 2; }
inline u32 ld(u32 value, u32 dst) { return 3u << 22 | (value & 0xFFFF) << 6 | dst; }
constexpr u32 kJmp = 0x100, kCall = 0x140, kJrqm = 0x0BE;

struct Firmware {
  std::vector<u32> program;
  std::vector<u16> data = std::vector<u16>(1024, 0);
  std::vector<u8> image(bool little_endian) const {
    std::vector<u8> img(kDsp1FirmwareBytes, 0);
    for (size_t i = 0; i < program.size(); i++) {
      const u32 w = program[i];
      u8 *p = img.data() + 3 * i;
      p[0] = u8(little_endian ? w : w >> 16);
      p[1] = u8(w >> 8);
      p[2] = u8(little_endian ? w >> 16 : w);
    }
    for (size_t i = 0; i < 1024; i++) {
      u8 *p = img.data() + 6144 + 2 * i;
      p[0] = u8(little_endian ? data[i] : data[i] >> 8);
      p[1] = u8(little_endian ? data[i] >> 8 : data[i]);
    }
    return img;
  }
};

// The host protocol program: two 16-bit inputs x and y; outputs x + y, (x * y) >> 15 and the
// data-ROM word at x & $3FF (read in a subroutine); then waits for the next pair. With `byte_mode`
// it first switches the port to 8-bit transfers.
inline Firmware protocol_program(bool byte_mode) {
  Firmware f;
  auto &p = f.program;
  p.push_back(ld(byte_mode ? 0x0400 : 0x0000, kToSR));
  const u32 top = u32(p.size());
  p.push_back(op(kDR, kNON));                 // ask for x
  p.push_back(jp(kJrqm, u32(p.size())));
  p.push_back(op(kDRNF, kToK));
  p.push_back(op(kDR, kNON));                 // ask for y
  p.push_back(jp(kJrqm, u32(p.size())));
  p.push_back(op(kDRNF, kToL));
  p.push_back(op(kK, kToA));
  p.push_back(op(kL, kNON, kAdd));            // A = x + y
  p.push_back(op(kA, kToDR));
  p.push_back(jp(kJrqm, u32(p.size())));
  p.push_back(ld(0, kToB));
  p.push_back(op(kTRB, kNON, kOr, kPM, 1));   // B = M
  p.push_back(op(kB, kToDR));
  p.push_back(jp(kJrqm, u32(p.size())));
  p.push_back(op(kK, kToRP));
  const u32 call_at = u32(p.size());
  p.push_back(0);                             // call, patched below
  p.push_back(jp(kJrqm, u32(p.size())));
  p.push_back(jp(kJmp, top));
  const u32 sub = u32(p.size());
  p.push_back(rt(kROM, kToDR));               // DR = ROM[RP], return
  p[call_at] = jp(kCall, sub);
  for (int i = 0; i < 1024; i++) f.data[size_t(i)] = u16(0xA000 + i * 3);
  return f;
}

}  // namespace dsp1asm
