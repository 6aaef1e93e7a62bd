/*
 * Turns a cartridge image into a mapped board and answers the CPU's reads and writes on it.
 * Loading runs one way: snes_load checks the size, scores the candidate headers, picks a board
 * type, pads the image and hands it to cart_load, which copies the ROM, allocates save RAM and
 * creates the chip. After that the type field steers everything, as cart_read, cart_write and
 * cart_rom_pointer switch on it and chip_of and link_of use it to find the chip and its handlers.
 * Chip handlers come from g_coproc_links, and a missing one falls back to plain ROM, save RAM,
 * open bus or no action. Each change of ROM or save RAM takes a new map_generation number.
 */
#include "snes/cart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/base/cpu_state.h"
#include "runtime/base/mod_calls.h"
#include "runtime/base/state_stream.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

// Indexed by CartType. Each handler is tested for null before it is called, so a chip may fill in
// just the ones it needs, but the table must be filled before cart_load looks for create.
CoprocLink g_coproc_links[9];

namespace {

constexpr int kMaxImageSize = kSnesMaxImageSize;

// Indexed by CartType, like kChipNames and g_coproc_links, so a new type has to be added at the
// same position in all of them and in the bounds checks against 9.
const char *const kTypeNames[9] = {"unknown", "lorom", "hirom", "superfx", "cx4",
                                   "dsp1", "dsp1_hirom", "sa1", "sdd1"};
const char *const kChipNames[9] = {"", "", "", "SuperFX", "CX4", "DSP-1", "DSP-1", "SA-1", "S-DD1"};

// The upload loop of one sound driver that writes $F4 before it reads $F5.
const u8 kHandshake[15] = {0x2F, 0x1E, 0xEB, 0xF4, 0xD0, 0xFC, 0x7E, 0xF4,
                           0xD0, 0x10, 0xCB, 0xF4, 0xE4, 0xF5, 0xD6};
// The same four bytes as kHandshake from index 10 on, with the two pairs swapped: CB F4 E4 F5
// becomes E4 F5 CB F4. The length is unchanged, so nothing after it moves.
const u8 kHandshakeFix[4] = {0xE4, 0xF5, 0xCB, 0xF4};

char printable(u8 c) { return (c >= 0x20 && c <= 0x7E) ? char(c) : '.'; }

// Code 5 gives 1024 << 5 = 32 KiB. Code 0 gives 1024, not 0, and codes 22 to 31 shift the bit out
// of 32 bits and give 0.
u32 size_code(u8 code) { return 1024u << (code & 31); }

// The header's save-RAM size, or 0 when it names none that can be real: sizes that do not fit
// a signed 32-bit count, and anything above what any board carries (a damaged header must not
// make the machine allocate, and the host later write, a gigabyte of save RAM).
constexpr u32 kMaxSramBytes = 1u << 20;
u32 header_ram_bytes(const CartHeader &hdr) {
  if (hdr.ram_bytes == 0 || hdr.ram_bytes > kMaxSramBytes) return 0;
  return hdr.ram_bytes;
}

// The open-bus byte for chip windows whose chip is not attached.
u8 open_bus() { return g_cpu.mdr; }

bool bank_low(u8 bank) { return !(bank & 0x40); }  // $00-$3F / $80-$BF

// Drops address bit 15 and packs 32 KiB per bank: $81:$8010 gives (1 << 15) | $0010 = 0x8010.
u32 lorom_offset(u8 bank, u16 address) { return (u32(bank & 0x7F) << 15) | (address & 0x7FFF); }
// Packs a full 64 KiB per bank: $C1:$2345 gives 0x12345.
u32 hirom_offset(u8 bank, u16 address) { return (u32(bank & 0x3F) << 16) | address; }

// Loaded images are padded to a power of two, so the modulo is a mask; cart_load callers may
// pass other sizes.
u8 *rom_at(Cart *c, u32 offset) {
  // Offsets past the end wrap, which makes small ROMs repeat through the map. The ROM must not be
  // empty, since there is nothing to wrap into.
  const u32 n = c->rom_size;
  return c->rom + ((n & (n - 1)) == 0 ? (offset & (n - 1)) : (offset % n));
}

// Stops at $7D because $7E and $7F are the console's work RAM. The upper range has no such gap and
// runs through $FF.
bool lorom_sram_bank(u8 bank) { return (bank >= 0x70 && bank <= 0x7D) || bank >= 0xF0; }

u8 *lorom_pointer(Cart *c, u8 bank, u16 address) {
  // Null here lets cart_read_lorom and the write path use save RAM instead. Without save RAM the
  // same addresses fall through to ROM.
  if (lorom_sram_bank(bank) && address < 0x8000 && c->sram_size > 0) return nullptr;
  // In banks with bit 6 set the lower half shows the same bytes as the upper half, because
  // lorom_offset ignores address bit 15.
  if (address >= 0x8000 || (bank & 0x40)) return rom_at(c, lorom_offset(bank, address));
  return nullptr;
}

u8 *hirom_pointer(Cart *c, u8 bank, u16 address) {
  if (address >= 0x8000 || (bank & 0x40)) return rom_at(c, hirom_offset(bank, address));
  return nullptr;
}

// Wraps evenly only when the size is a power of two. A size of 0 would give all ones and mask
// nothing, so callers test sram_size > 0 first.
u32 sram_mask(const Cart *c) { return u32(c->sram_size - 1); }

u8 rom_byte(Cart *, const u8 *p) { return p ? *p : 0; }

// Looks only at the slot that belongs to the current type, so the type must be set before set_chip
// and must not change while a chip is attached.
void *chip_of(const Cart *c) {
  switch (c->type) {
    case kCartSuperFx: return c->gsu;
    case kCartCx4: return c->cx4;
    case kCartDsp1:
    case kCartDsp1HiRom: return c->dsp1;
    case kCartSa1: return c->sa1;
    case kCartSdd1: return c->sdd1;
    default: return nullptr;
  }
}

// Clears all the slots first, which keeps at most one set. For a type without a chip the pointer
// is not stored.
void set_chip(Cart *c, void *chip) {
  c->gsu = c->cx4 = c->dsp1 = c->sa1 = c->sdd1 = nullptr;
  switch (c->type) {
    case kCartSuperFx: c->gsu = chip; break;
    case kCartCx4: c->cx4 = chip; break;
    case kCartDsp1:
    case kCartDsp1HiRom: c->dsp1 = chip; break;
    case kCartSa1: c->sa1 = chip; break;
    case kCartSdd1: c->sdd1 = chip; break;
    default: break;
  }
}

// A type outside the table uses entry 0, which keeps the lookup in bounds.
const CoprocLink &link_of(const Cart *c) { return g_coproc_links[c->type < 9 ? c->type : 0]; }

void catch_up(Cart *c) { cart_coproc_catch_up(c, c->clock ? *c->clock : 0); }

// Masking bit 7 folds the mirror in: this matches $00-$1F and $80-$9F, and dsp1_sram_bank matches
// $20-$3F and $A0-$BF.
bool dsp1_port_bank(u8 bank) { return (bank & 0x7F) <= 0x1F; }
bool dsp1_sram_bank(u8 bank) { return (bank & 0x7F) >= 0x20 && (bank & 0x7F) <= 0x3F; }

// An attached chip decides what the CPU sees of ROM. The direct read is for a board whose chip or
// handler is absent, and the two RAM helpers below follow the same pattern.
u8 gsu_rom_read(Cart *c, u32 offset) {
  void *chip = c->gsu;
  if (chip && g_coproc_links[kCartSuperFx].rom_read) return g_coproc_links[kCartSuperFx].rom_read(chip, offset);
  return *rom_at(c, offset);
}

u8 gsu_ram_read(Cart *c, u32 offset) {
  void *chip = c->gsu;
  if (chip && g_coproc_links[kCartSuperFx].ram_read) return g_coproc_links[kCartSuperFx].ram_read(chip, offset);
  return c->sram_size > 0 ? c->sram[offset & sram_mask(c)] : open_bus();
}

void gsu_ram_write(Cart *c, u32 offset, u8 value) {
  void *chip = c->gsu;
  if (chip && g_coproc_links[kCartSuperFx].ram_write) return g_coproc_links[kCartSuperFx].ram_write(chip, offset, value);
  if (c->sram_size > 0) c->sram[offset & sram_mask(c)] = value;
}

u8 chip_read(Cart *c, u8 bank, u16 address) {
  void *chip = chip_of(c);
  const CoprocLink &l = link_of(c);
  // The current open-bus byte is also handed to the handler, so that it is available for addresses
  // the chip does not drive.
  return (chip && l.read) ? l.read(chip, bank, address, open_bus()) : open_bus();
}

void chip_write(Cart *c, u8 bank, u16 address, u8 value) {
  void *chip = chip_of(c);
  const CoprocLink &l = link_of(c);
  if (chip && l.write) l.write(chip, bank, address, value);
}

// The SA-1's memory map before its registers change it: ROM as LoROM in the low banks and
// as HiROM in $C0-$FF.
u8 *sa1_default_pointer(Cart *c, u8 bank, u16 address) {
  if (bank >= 0xC0) return rom_at(c, hirom_offset(bank, address));
  if (bank_low(bank) && address >= 0x8000) return rom_at(c, lorom_offset(bank, address));
  return nullptr;
}

// Tries ROM first, then save RAM. Banks $40-$4F address it linearly, so $41:$0010 is byte 0x10010
// before the mask, while $6000-$7FFF in the low banks shows its first 8 KiB.
u8 sa1_default_read(Cart *c, u8 bank, u16 address) {
  if (u8 *p = sa1_default_pointer(c, bank, address)) return *p;
  if (c->sram_size > 0) {
    if (bank >= 0x40 && bank <= 0x4F) return c->sram[((u32(bank & 0x0F) << 16) | address) & sram_mask(c)];
    if (bank_low(bank) && address >= 0x6000 && address < 0x8000) return c->sram[(address & 0x1FFF) & sram_mask(c)];
  }
  return open_bus();
}

void sa1_default_write(Cart *c, u8 bank, u16 address, u8 value) {
  if (c->sram_size <= 0) return;
  if (bank >= 0x40 && bank <= 0x4F) c->sram[((u32(bank & 0x0F) << 16) | address) & sram_mask(c)] = value;
  else if (bank_low(bank) && address >= 0x6000 && address < 0x8000) c->sram[(address & 0x1FFF) & sram_mask(c)] = value;
}

int mod_sram_size() { return snes_mod_runtime_synthetic_sram_size_c(); }

const char *s_load_error = "";
char s_chip_error[64];

// Process-wide, so no two maps (even of a cartridge record at a reused address) share a number.
u32 s_map_serial;

// Allocations left before the next ones fail (tests); -1: never fail.
int s_alloc_budget = -1;

// A budget of 0 fails and stays at 0, a positive one counts down, and a negative one is left
// alone, so -1 never runs out.
void *cart_alloc(size_t size, bool zeroed) {
  if (s_alloc_budget == 0) return nullptr;
  if (s_alloc_budget > 0) s_alloc_budget--;
  return zeroed ? calloc(size, 1) : malloc(size);
}

}  // namespace

const char *cart_type_name(u32 type) { return type < 9 ? kTypeNames[type] : "unknown"; }

const char *snes_load_error() { return s_load_error; }

void snes_score_header(const u8 *image, int size, int h, CartHeader *out) {
  memset(out, 0, sizeof *out);
  // Set before the bounds check, so a position that cannot hold a header leaves with a score that
  // loses to anything plausible.
  out->score = -50;
  out->cart_type = (h == 0x7FC0 || h == 0x81C0) ? 1 : 2;
  // The extended fields start 16 bytes before h and the reset vector ends at h + 61, so both sides
  // need room.
  if (!image || h < 16 || size < 64 || h > size - 64) return;
  const u8 *b = image + h;
  out->kind = b[26] == 0x33 ? 3 : (b[20] == 0 ? 2 : 1);
  for (int i = 0; i < 21; i++) out->title[i] = printable(b[i]);
  out->title[21] = 0;
  out->speed = b[21] >> 4;
  out->map = b[21] & 0x0F;
  out->coprocessor = b[22] >> 4;
  out->chips = b[22] & 0x0F;
  out->rom_bytes = size_code(b[23]);
  out->ram_bytes = size_code(b[24]);
  out->region = b[25];
  out->maker = b[26];
  out->version = b[27];
  // Stored low byte first, like the checksum and the reset vector.
  out->checksum_complement = u16(b[28] | b[29] << 8);
  out->checksum = u16(b[30] | b[31] << 8);
  if (out->kind == 3) {
    out->maker_code[0] = printable(b[-16]);
    out->maker_code[1] = printable(b[-15]);
    for (int i = 0; i < 4; i++) out->game_code[i] = printable(b[-14 + i]);
    out->flash_bytes = size_code(b[-4]);
    out->exp_ram_bytes = size_code(b[-3]);
    out->special_version = b[-2];
  }
  if (out->kind >= 2) out->subtype = b[-1];
  out->pal = (out->region >= 2 && out->region <= 12) || out->region == 17;

  int score = 0;
  score += out->region <= 20 ? 5 : -2;
  score += (out->chips == 7 || out->chips == 8 || out->chips >= 11) ? -2 : 5;
  // A valid pair are complements and add up to 0xFFFF, for example 0x1234 + 0xEDCB. The sum is
  // taken in 32 bits so that a carry is not lost.
  score += (u32(out->checksum) + out->checksum_complement == 0xFFFF) ? 8 : -6;
  // Bytes 60 and 61 are the reset vector at $00:FFFC. Below $8000 bank 0 holds no cartridge ROM on
  // these maps, hence the heavy penalty.
  const u16 reset = u16(b[60] | b[61] << 8);
  score += reset >= 0x8000 ? 8 : -20;
  score += (out->coprocessor >= 6 && out->coprocessor <= 13) ? -2 : 5;
  score += (out->map <= 3 || out->map == 5) ? 5 : -2;
  const bool fast_map = out->speed == 2 || out->speed == 3;
  // Finds the file offset of the first instruction. h - 0x7FC0 is the distance from the plain
  // LoROM place: with h = 0xFFC0 and reset $8000 the result is 0x8000, and with h = 0x81C0 it is
  // 0x200, just past a copier header.
  const i64 o = i64(h) - 0x7FC0 + (reset & 0x7FFF);
  // A start outside the image costs 15 points for a fast map and 24 otherwise, and the opcode must
  // not be read.
  if (o < 0 || o >= size) {
    score += (fast_map ? -9 : -18) - 6;
  } else {
    const u8 op = image[o];
    const bool good_start = op == 0x78 || op == 0x18;  // SEI, CLC
    if (fast_map) score += good_start ? 11 : 5;
    else score += good_start ? 2 : -4;
    // JMP, JML and STZ are also believable first instructions. BRK, SBC long,X and STP are not,
    // and 0x00 and 0xFF are common filler bytes.
    if (op == 0x4C || op == 0x5C || op == 0x9C) score += 3;
    if (op == 0x00 || op == 0xFF || op == 0xDB) score -= 6;
  }
  out->score = i16(score);
}

namespace {

constexpr const char *kTooSmall = "the image is smaller than 32 KiB";
constexpr const char *kTooLarge = "the image is larger than 32 MiB";
constexpr const char *kNecDspUnsupported = "the image needs an unsupported NEC DSP board";

// The header the loader goes by: the best-scoring of the four places it may sit (a copier
// header in front for places 1 and 3); place 0 when none scores above 0.
int choose_header(const u8 *image, int size, CartHeader *out) {
  static const int kPositions[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  // A place that the image is too short for gets -50 without being parsed. Place 0 needs no
  // minimum because callers have already refused anything under 32 KiB.
  static const int kMinSize[4] = {0, 0x8200, 0x10000, 0x10200};
  CartHeader headers[4];
  for (int i = 0; i < 4; i++) {
    if (size >= kMinSize[i]) {
      snes_score_header(image, size, kPositions[i], &headers[i]);
    } else {
      memset(&headers[i], 0, sizeof headers[i]);
      headers[i].score = -50;
    }
  }
  int choice = 0;
  int best = headers[0].score > 0 ? headers[0].score : 0;
  for (int i = 1; i < 4; i++) {
    // The strict comparison means a tie keeps the earlier place.
    if (headers[i].score > best) {
      best = headers[i].score;
      choice = i;
    }
  }
  *out = headers[choice];
  return choice;
}

// The NEC DSP board a header asks for: its cartridge type, 0 for none, -1 for one not modelled.
int nec_dsp_board(const CartHeader &hdr) {
  // With coprocessor 0, chip codes 3 and 5 are the ones that ask for a DSP. Other headers return 0
  // and leave the caller's type alone.
  if (hdr.coprocessor != 0 || (hdr.chips != 3 && hdr.chips != 5)) return 0;
  // Rebuilds header byte 21 from its two halves so it can be compared whole, for example speed 3
  // and map 1 give 0x31.
  const u8 map_mode = u8(hdr.speed << 4 | hdr.map);
  if (map_mode == 0x20 && hdr.chips == 3) return kCartDsp1;
  // The title is always 21 characters, so the trailing spaces are part of the match.
  if (strcmp(hdr.title, "SUPER MARIO KART     ") == 0 && map_mode == 0x31 && hdr.chips == 5) return kCartDsp1HiRom;
  return -1;
}

// Why an image of this many bytes (none at all when `image` is null) cannot be a cartridge.
const char *size_refusal(const u8 *image, long long size) {
  if (size < 32768) return kTooSmall;
  if (size > kMaxImageSize) return kTooLarge;
  return image ? nullptr : kTooSmall;
}

}  // namespace

SnesImageRefusal snes_image_refusal_kind(const u8 *image, long long size) {
  if (const char *why = size_refusal(image, size)) return why == kTooLarge ? kSnesImageTooLarge : kSnesImageTooSmall;
  CartHeader hdr;
  // The cast is lossless, since size_refusal has already limited the size to 32 MiB.
  choose_header(image, int(size), &hdr);
  if (nec_dsp_board(hdr) < 0) return kSnesImageNecDsp;
  return kSnesImageTaken;
}

const char *snes_image_refusal_text(SnesImageRefusal kind) {
  switch (kind) {
    case kSnesImageTaken: break;
    case kSnesImageTooSmall: return kTooSmall;
    case kSnesImageTooLarge: return kTooLarge;
    case kSnesImageNecDsp: return kNecDspUnsupported;
  }
  return nullptr;
}

const char *snes_image_refusal(const u8 *image, long long size) {
  return snes_image_refusal_text(snes_image_refusal_kind(image, size));
}

// Works on a temporary padded copy and replaces the cartridge only in cart_load. A refusal before
// that leaves the old cartridge in place, while a failure inside cart_load leaves it empty.
bool snes_load(Snes *snes, const u8 *image, int size) {
  if (const char *why = size_refusal(image, size)) {
    if (why == kTooLarge) printf("Failed to load rom: rom too large (%d bytes)\n", size);
    else printf("Failed to load rom: rom to small (%d bytes)\n", image ? size : 0);
    s_load_error = why;
    return false;
  }
  CartHeader hdr;
  const int choice = choose_header(image, size, &hdr);
  // hdr already holds parsed copies, so moving the image pointer does not disturb it. From here on
  // size counts cartridge data only.
  if (choice == 1 || choice == 3) {  // a 512-byte copier header sits in front
    image += 512;
    size -= 512;
  }

  // The header position gives LoROM or HiROM as a starting point, and the tests below replace it
  // for chip boards. Later tests win, so their order matters.
  u8 type = hdr.cart_type;
  if (hdr.coprocessor == 1) type = kCartSuperFx;
  else if (hdr.coprocessor == 3) type = kCartSa1;
  else if (hdr.coprocessor == 0xF && hdr.subtype == 0x10) type = kCartCx4;

  if (const int board = nec_dsp_board(hdr)) {
    if (board < 0) {
      printf("Failed to load rom: unsupported NEC DSP board (map=%x, cartridge type=%02x)\n",
             unsigned(hdr.speed << 4 | hdr.map), hdr.coprocessor << 4 | hdr.chips);
      s_load_error = kNecDspUnsupported;
      return false;
    }
    type = u8(board);
  }
  if (hdr.coprocessor == 0xF && hdr.subtype != 0x10) {
    printf("Warning! Unmodelled custom coprocessor ($FFBF sub-type %02x) — its register window is unbacked; "
           "expect off-rails reads.\n",
           hdr.subtype);
  }
  // Accepts either the header codes or one of the known titles, and comes last so that it
  // overrides the types chosen above.
  if ((hdr.coprocessor == 4 && (hdr.chips == 3 || hdr.chips == 5) && hdr.maker == 0x33) ||
      strncmp(hdr.title, "STAR OCEAN", 10) == 0 || strncmp(hdr.title, "STREET FIGHTER ALPHA2", 21) == 0 ||
      strncmp(hdr.title, "STREET FIGHTER ZERO2", 20) == 0) {
    type = kCartSdd1;
  }
  printf("[snes_load] name=%s coproc=%d chips=%d maker=%02x -> cartType=%d\n", hdr.title, hdr.coprocessor, hdr.chips,
         hdr.maker, type);

  // Extend to a power of two by repeating the image's own tail.
  u32 n = 32768;
  while (n < u32(size)) n *= 2;
  u8 *padded = static_cast<u8 *>(malloc(n));
  if (!padded) {
    s_load_error = "out of memory";
    return false;
  }
  memcpy(padded, image, size_t(size));
  u32 filled = u32(size);
  // Each pass copies the last block of the lowest set size and carries upward. For 2.5 MiB, the
  // last 512 KiB is repeated to reach 3 MiB, then the last 1 MiB to reach 4 MiB, where filled
  // equals n and the loop ends.
  for (u32 bit = 1; filled < n; bit <<= 1) {
    if (filled & bit) {
      memcpy(padded + filled, padded + filled - bit, bit);
      filled += bit;
    }
  }

  const u32 ram_bytes = header_ram_bytes(hdr);
  int sram = 0;
  switch (type) {
    case kCartSuperFx:
      // Size code 0 decodes to 1024 bytes, so tests for more than 1024 treat it as no size given.
      // The extended header's RAM size is preferred up to 256 KiB, then the plain one, then 64
      // KiB.
      if (hdr.kind == 3 && hdr.exp_ram_bytes >= 1025 && hdr.exp_ram_bytes <= 262144) sram = int(hdr.exp_ram_bytes);
      else if (ram_bytes > 1024) sram = int(ram_bytes);
      else sram = 65536;
      break;
    case kCartCx4: sram = mod_sram_size(); break;
    case kCartDsp1:
    case kCartDsp1HiRom:
    case kCartSa1:
    case kCartSdd1: sram = ram_bytes > 1024 ? int(ram_bytes) : mod_sram_size(); break;
    // Plain boards trust the header size only when the chip code is above 0. Otherwise
    // mod_sram_size decides.
    default: sram = (hdr.chips > 0 && ram_bytes) ? int(ram_bytes) : mod_sram_size(); break;
  }

  if (!cart_load(snes->cart, type, padded, int(n), sram)) {
    free(padded);
    return false;  // cart_load said why
  }
  // Must follow cart_load, which starts by unloading and so zeroes this field.
  snes->cart->rom_loaded_size = u32(size);
  snes->cart->pal = hdr.pal;
  ppu_set_pal(snes->ppu, hdr.pal);
  free(padded);
  s_load_error = "";
  return true;
}

// The zeroed record is a valid empty cartridge of type kCartUnknown. Its clock points into snes,
// so snes must outlive it or the clock must be replaced.
Cart *cart_new(Snes *snes) {
  Cart *c = static_cast<Cart *>(calloc(1, sizeof(Cart)));
  c->snes = snes;
  c->clock = snes ? &snes->master_clock : nullptr;
  c->map_generation = ++s_map_serial;
  return c;
}

void cart_unload(Cart *c) {
  // The chip goes first, while the type still selects its slot and destroy handler. Resetting the
  // type earlier would leave chip_of returning null and the chip would leak.
  if (void *chip = chip_of(c)) {
    if (link_of(c).destroy) link_of(c).destroy(chip);
  }
  set_chip(c, nullptr);
  free(c->rom);
  free(c->sram);
  c->rom = nullptr;
  c->sram = nullptr;
  c->rom_size = 0;
  c->rom_loaded_size = 0;
  c->sram_size = 0;
  c->type = kCartUnknown;
  c->map_generation = ++s_map_serial;
}

void cart_alloc_fail_after_for_tests(int successes) { s_alloc_budget = successes; }

bool cart_set_sram(Cart *c, int size) {
  // The old contents are lost even when the new allocation fails; sram_size then becomes 0, so the
  // other methods stay off the null pointer.
  free(c->sram);
  c->sram = size >= 1 ? static_cast<u8 *>(cart_alloc(size_t(size), true)) : nullptr;
  c->sram_size = c->sram ? size : 0;
  c->map_generation = ++s_map_serial;
  return size < 1 || c->sram;
}

bool cart_load(Cart *c, u8 type, const u8 *rom, int rom_size, int sram_size) {
  // Frees the current ROM before the copy below, so rom must not point into this cartridge. A null
  // or empty rom is accepted and gives a board without ROM.
  cart_unload(c);
  c->type = type;
  if (rom && rom_size > 0) {
    c->rom = static_cast<u8 *>(cart_alloc(size_t(rom_size), false));
    if (!c->rom) {
      cart_unload(c);
      s_load_error = "not enough memory for the cartridge's ROM and save RAM";
      return false;
    }
    memcpy(c->rom, rom, size_t(rom_size));
    c->rom_size = u32(rom_size);
  }
  // A cartridge without the save RAM it carries would lose the player's saves: no cartridge.
  if (!cart_set_sram(c, sram_size)) {
    cart_unload(c);
    s_load_error = "not enough memory for the cartridge's ROM and save RAM";
    return false;
  }

  // Uses memchr to jump to each possible first byte and compares the whole pattern there. The
  // 16-byte margin keeps the 15-byte compare inside the ROM.
  for (int i = 0; c->rom && i + 16 < rom_size; i++) {
    const u8 *hit = static_cast<const u8 *>(memchr(c->rom + i, kHandshake[0], size_t(rom_size - 16 - i)));
    if (!hit) break;
    i = int(hit - c->rom);
    if (memcmp(hit, kHandshake, sizeof kHandshake) == 0) {
      // Changes only the cartridge's own copy, never the caller's image, and stops at the first
      // match.
      memcpy(c->rom + i + 10, kHandshakeFix, sizeof kHandshakeFix);
      printf("[Verdane APU] Patched sound driver upload handshake at ROM 0x%06X\n", i + 10);
      break;
    }
  }

  const CoprocLink &l = link_of(c);
  // Runs after ROM and save RAM are in place, since create receives the cartridge. If no create
  // handler is registered, the load still succeeds and the board runs without its chip.
  if (type >= kCartSuperFx && type <= kCartSdd1 && l.create) {
    set_chip(c, l.create(c));
    // The board's registers and maps answer through its chip: without it the game cannot run.
    if (!chip_of(c)) {
      cart_unload(c);
      // The text lives in a static buffer because s_load_error keeps only the pointer.
      snprintf(s_chip_error, sizeof s_chip_error, "the cartridge's %s coprocessor could not be set up",
               kChipNames[type]);
      s_load_error = s_chip_error;
      return false;
    }
  }
  return true;
}

u8 *cart_rom_pointer(Cart *c, u8 bank, u16 address) {
  // Null means the address has no direct ROM byte, so callers must handle it. $7E and $7F are work
  // RAM on every board.
  if (!c || !c->rom || !c->rom_size || (bank & 0xFE) == 0x7E) return nullptr;
  switch (c->type) {
    case kCartLoRom: return lorom_pointer(c, bank, address);
    case kCartHiRom: return hirom_pointer(c, bank, address);
    case kCartCx4: return lorom_pointer(c, bank, address);
    case kCartDsp1:
    case kCartDsp1HiRom:
      if (address >= 0x6000 && address < 0x8000 && bank_low(bank)) {
        if (dsp1_port_bank(bank)) return nullptr;
        if (dsp1_sram_bank(bank) && c->sram_size > 0) return nullptr;
      }
      return c->type == kCartDsp1 ? lorom_pointer(c, bank, address) : hirom_pointer(c, bank, address);
    case kCartSa1: {
      const CoprocLink &l = g_coproc_links[kCartSa1];
      if (c->sa1 && l.host_pointer) return l.host_pointer(c->sa1, bank, address);
      return sa1_default_pointer(c, bank, address);
    }
    case kCartSdd1: {
      const CoprocLink &l = g_coproc_links[kCartSdd1];
      // These addresses are the chip's registers, which must be read through cart_read.
      if (bank_low(bank) && address >= 0x4800 && address <= 0x4807) return nullptr;
      if (bank >= 0xC0) {
        if (c->sdd1 && l.host_pointer) return l.host_pointer(c->sdd1, bank, address);
        return rom_at(c, hirom_offset(bank, address));
      }
      if (c->sdd1 && l.lorom_offset) {
        const i64 off = l.lorom_offset(c->sdd1, bank, address);
        // A negative offset means the chip does not map this address, and the plain LoROM layout
        // below applies.
        if (off >= 0) return rom_at(c, u32(off));
      }
      return lorom_pointer(c, bank, address);
    }
    // Super FX also ends here: its ROM is reached through cart_read, where the chip can answer
    // instead.
    default: return nullptr;
  }
}

u8 cart_read_lorom(Cart *c, u8 bank, u16 address) {
  // Each bank holds 32 KiB: $71:$0010 is byte 0x8010, which a 32 KiB save RAM wraps to 0x10. Only
  // the low four bank bits count, so $F1 reaches the same byte.
  if (lorom_sram_bank(bank) && address < 0x8000 && c->sram_size > 0)
    return c->sram[((u32(bank & 0x0F) << 15) | address) & sram_mask(c)];
  return rom_byte(c, cart_rom_pointer(c, bank, address));
}

u8 cart_read_hirom(Cart *c, u8 bank, u16 address) {
  // Each bank holds 8 KiB: $21:$6010 is byte 0x42010, which an 8 KiB save RAM wraps to 0x10.
  // cart_write_hirom_sram must keep the same formula or saves would read back from other cells.
  if (bank_low(bank) && address >= 0x6000 && address < 0x8000 && c->sram_size > 0)
    return c->sram[((u32(bank & 0x3F) << 13) | (address & 0x1FFF)) & sram_mask(c)];
  return rom_byte(c, cart_rom_pointer(c, bank, address));
}

void cart_write_lorom_sram(Cart *c, u8 bank, u16 address, u8 value) {
  if (lorom_sram_bank(bank) && address < 0x8000 && c->sram_size > 0)
    c->sram[((u32(bank & 0x0F) << 15) | address) & sram_mask(c)] = value;
}

void cart_write_hirom_sram(Cart *c, u8 bank, u16 address, u8 value) {
  if (bank_low(bank) && address >= 0x6000 && address < 0x8000 && c->sram_size > 0)
    c->sram[((u32(bank & 0x3F) << 13) | (address & 0x1FFF)) & sram_mask(c)] = value;
}

u8 cart_read(Cart *c, u8 bank, u16 address) {
  if (!c) return 0;
  switch (c->type) {
    case kCartLoRom: return cart_read_lorom(c, bank, address);
    case kCartHiRom: return cart_read_hirom(c, bank, address);
    case kCartSuperFx:
      if (bank_low(bank) && address >= 0x3000 && address < 0x3300) return chip_read(c, bank, address);
      // Matches $70, $71, $F0 and $F1, which together address 128 KiB. The $6000-$7FFF window
      // below shows the first 8 KiB of the same RAM.
      if ((bank & 0x7E) == 0x70) return gsu_ram_read(c, (u32(bank & 1) << 16) | address);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) return gsu_ram_read(c, address & 0x1FFF);
      if (address >= 0x8000) {
        if (bank_low(bank)) return gsu_rom_read(c, lorom_offset(bank, address));
        // Banks from $40 up are linear 64 KiB blocks: $41:$8000 gives 0x18000.
        return gsu_rom_read(c, (u32((bank & 0x7F) - 0x40) << 16) | address);
      }
      if (!bank_low(bank)) return gsu_rom_read(c, (u32((bank & 0x7F) - 0x40) << 16) | address);
      return 0;
    case kCartCx4: {
      // Runs the chip up to the CPU's time first, so the value read reflects what it has done by
      // now.
      catch_up(c);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) return chip_read(c, bank, address);
      const CoprocLink &l = g_coproc_links[kCartCx4];
      // While the chip is busy it supplies the bytes at $FFC0-$FFFF of banks $00 and $80, vectors
      // included, in place of ROM.
      if ((bank == 0x00 || bank == 0x80) && address >= 0xFFC0 && c->cx4 && l.busy && l.busy(c->cx4) && l.read_vector)
        return l.read_vector(c->cx4, address);
      return cart_read_lorom(c, bank, address);
    }
    case kCartDsp1:
    case kCartDsp1HiRom:
      catch_up(c);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) {
        if (dsp1_port_bank(bank)) return chip_read(c, bank, address);
        // All of these banks show the same first 8 KiB, unlike cart_read_hirom, which gives each
        // bank its own block.
        if (dsp1_sram_bank(bank) && c->sram_size > 0) return c->sram[address & sram_mask(c) & 0x1FFF];
      }
      return c->type == kCartDsp1 ? cart_read_lorom(c, bank, address) : cart_read_hirom(c, bank, address);
    case kCartSa1:
      catch_up(c);
      // The chip handles the whole address range here, and is given 0xFF rather than the open-bus
      // byte.
      if (c->sa1 && g_coproc_links[kCartSa1].read) return g_coproc_links[kCartSa1].read(c->sa1, bank, address, 0xFF);
      return sa1_default_read(c, bank, address);
    case kCartSdd1: {
      catch_up(c);
      const CoprocLink &l = g_coproc_links[kCartSdd1];
      if (bank_low(bank) && address >= 0x4800 && address <= 0x4807) return chip_read(c, bank, address);
      if (bank >= 0xC0) {
        u8 v;
        // v is set and used only when stream_read returns true. Otherwise the read goes on to the
        // chip's bank mapping.
        if (address >= 0x8000 && c->sdd1 && l.stream_read && l.stream_read(c->sdd1, bank, address, &v)) return v;
        if (c->sdd1 && l.mmc_read) return l.mmc_read(c->sdd1, bank, address);
        return rom_byte(c, cart_rom_pointer(c, bank, address));
      }
      return cart_read_lorom(c, bank, address);
    }
    default: return 0;
  }
}

// Stores to plain ROM are dropped. The address tests mirror those in cart_read and have to change
// together with them.
void cart_write(Cart *c, u8 bank, u16 address, u8 value) {
  if (!c) return;
  switch (c->type) {
    case kCartLoRom: cart_write_lorom_sram(c, bank, address, value); return;
    case kCartHiRom: cart_write_hirom_sram(c, bank, address, value); return;
    case kCartSuperFx:
      if (bank_low(bank) && address >= 0x3000 && address < 0x3300) return chip_write(c, bank, address, value);
      if ((bank & 0x7E) == 0x70) return gsu_ram_write(c, (u32(bank & 1) << 16) | address, value);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) return gsu_ram_write(c, address & 0x1FFF, value);
      return;
    case kCartCx4:
      // The chip must reach the present with its old state before the store changes it.
      catch_up(c);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) return chip_write(c, bank, address, value);
      cart_write_lorom_sram(c, bank, address, value);
      return;
    case kCartDsp1:
    case kCartDsp1HiRom:
      catch_up(c);
      if (bank_low(bank) && address >= 0x6000 && address < 0x8000) {
        if (dsp1_port_bank(bank)) return chip_write(c, bank, address, value);
        if (dsp1_sram_bank(bank) && c->sram_size > 0) {
          c->sram[address & sram_mask(c) & 0x1FFF] = value;
          return;
        }
      }
      if (c->type == kCartDsp1HiRom) cart_write_hirom_sram(c, bank, address, value);
      else cart_write_lorom_sram(c, bank, address, value);
      return;
    case kCartSa1:
      catch_up(c);
      if (c->sa1 && g_coproc_links[kCartSa1].write) return g_coproc_links[kCartSa1].write(c->sa1, bank, address, value);
      sa1_default_write(c, bank, address, value);
      return;
    case kCartSdd1:
      catch_up(c);
      if (bank_low(bank) && address >= 0x4800 && address <= 0x4807) return chip_write(c, bank, address, value);
      // $C0-$FF read the chip's ROM windows: a store there must not land in save RAM unseen.
      if (bank < 0xC0) cart_write_lorom_sram(c, bank, address, value);
      return;
    default: return;
  }
}

void cart_set_clock_source(Cart *c, u64 *clock) { c->clock = clock; }

// The chip is told the CPU's last address before it runs, so that it runs with the current one.
// S-DD1 is not run by time at all.
void cart_coproc_catch_up(Cart *c, u64 time) {
  void *chip = chip_of(c);
  if (!chip) return;
  const CoprocLink &l = link_of(c);
  if (c->type == kCartSa1 && l.set_scpu_address) l.set_scpu_address(chip, c->last_access);
  if (c->type != kCartSdd1 && l.run_until) l.run_until(chip, time);
}

void cart_coproc_rebase(Cart *c, u64 now) {
  void *chip = c ? chip_of(c) : nullptr;
  if (chip && link_of(c).rebase) link_of(c).rebase(chip, now);
}

// Resets only the chip; ROM and save RAM keep their contents.
void cart_reset(Cart *c) {
  void *chip = chip_of(c);
  if (chip && link_of(c).reset) link_of(c).reset(chip);
}

void cart_save_load(Cart *c, StateStream *s) {
  // The order of the fields is the state format, and no size is written here, so a state must be
  // loaded into a cartridge with the same save RAM size.
  if (c->sram_size > 0) s->io(s, c->sram, u64(c->sram_size));
  void *chip = chip_of(c);
  if (!chip) return;
  const CoprocLink &l = link_of(c);
  // States before version 9 stop after save RAM for this board. Reading on would take other data
  // for chip state.
  if (c->type == kCartSuperFx && g_snes_state_version < 9) return;
  // Kept because cart_coproc_catch_up passes it to the SA-1 on the next run.
  if (c->type == kCartSa1) state_field(s, c->last_access);
  if (l.serialize) l.serialize(chip, s);
}
