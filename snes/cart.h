// The cartridge: finds and scores the internal header, strips a copier header, decides the
// board, pads the image to a power of two, sizes the save RAM, patches one sound driver's
// upload loop and creates the board's coprocessor; then maps ROM, save RAM and the chip windows
// for both buses and catches the coprocessor up to the CPU's time.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct StateStream;

// No cartridge is larger than this (copier header included); a bigger file is not an image.
constexpr int kSnesMaxImageSize = 32 << 20;

enum CartType : u8 {
  kCartUnknown = 0,
  kCartLoRom = 1,
  kCartHiRom = 2,
  kCartSuperFx = 3,
  kCartCx4 = 4,
  kCartDsp1 = 5,
  kCartDsp1HiRom = 6,
  kCartSa1 = 7,
  kCartSdd1 = 8,
};

// "unknown", "lorom", ... for types 0-8; "unknown" above.
const char *cart_type_name(u32 type);

struct Cart {
  Snes *snes;
  u8 type;
  u8 *rom;
  u32 rom_size;          // a power of two >= 32 KiB
  u32 rom_loaded_size;   // without copier header, before padding
  u8 *sram;
  i32 sram_size;
  u64 *clock;            // the time coprocessors follow
  u32 last_access;
  void *gsu, *cx4, *dsp1, *sa1, *sdd1;   // at most one is set
  u8 pal;
  u32 map_generation;    // bumped whenever ROM or save RAM change, so bus caches can follow
};

struct CartHeader {
  u8 kind;               // 1 plain, 2 title byte 21 is 0, 3 extended (maker $33)
  char title[22];
  u8 speed;
  u8 map;
  u8 coprocessor;
  u8 chips;
  u32 rom_bytes;
  u32 ram_bytes;
  u8 region;
  u8 maker;
  u8 version;
  u16 checksum_complement;
  u16 checksum;
  char maker_code[3];
  char game_code[5];
  u32 flash_bytes;
  u32 exp_ram_bytes;
  u8 special_version;
  u8 subtype;
  i16 score;
  u8 pal;
  u8 cart_type;
};

bool snes_load(Snes *snes, const u8 *image, int size);
// Why the last snes_load refused its image ("" after a successful load).
const char *snes_load_error();
// Why snes_load would refuse an image of this size and content, in its own words; null when it
// takes it (short of running out of memory). The size is judged first, so a file too large to
// read can be refused without its bytes (null).
const char *snes_image_refusal(const u8 *image, long long size);
// The same refusal as a kind, for callers that say it in words of their own.
enum SnesImageRefusal : int {
  kSnesImageTaken = 0,
  kSnesImageTooSmall,  // under 32 KiB, or no bytes at all
  kSnesImageTooLarge,  // over kSnesMaxImageSize
  kSnesImageNecDsp,    // a NEC DSP board the machine lacks
};
SnesImageRefusal snes_image_refusal_kind(const u8 *image, long long size);
// snes_image_refusal's words for a kind (null for kSnesImageTaken).
const char *snes_image_refusal_text(SnesImageRefusal kind);
void snes_score_header(const u8 *image, int size, int position, CartHeader *out);

Cart *cart_new(Snes *snes);
// False when the ROM copy or the save RAM cannot be allocated, or the board's coprocessor cannot
// be set up; the cartridge is then empty and snes_load_error says why.
bool cart_load(Cart *cart, u8 type, const u8 *rom, int rom_size, int sram_size);
// Replaces the save RAM with a zeroed block of `size` bytes (none for size < 1). False when the
// block cannot be allocated: the cartridge then has no save RAM.
bool cart_set_sram(Cart *cart, int size);
// Tests: the cartridge's allocations fail once `successes` more have been made; -1 turns it off.
void cart_alloc_fail_after_for_tests(int successes);
u8 *cart_rom_pointer(Cart *cart, u8 bank, u16 address);

u8 cart_read(Cart *cart, u8 bank, u16 address);
void cart_write(Cart *cart, u8 bank, u16 address, u8 value);
u8 cart_read_lorom(Cart *cart, u8 bank, u16 address);
u8 cart_read_hirom(Cart *cart, u8 bank, u16 address);
void cart_write_lorom_sram(Cart *cart, u8 bank, u16 address, u8 value);
void cart_write_hirom_sram(Cart *cart, u8 bank, u16 address, u8 value);

inline void cart_set_last_access(Cart *cart, u8 bank, u16 address) { cart->last_access = u32(bank) << 16 | address; }
void cart_set_clock_source(Cart *cart, u64 *clock);
void cart_coproc_catch_up(Cart *cart, u64 time);
// Sets the chip's clock to the CPU's time after a console reset, a state load or a rollback,
// so it neither catches up the time before nor waits out a clock that went back.
void cart_coproc_rebase(Cart *cart, u64 now);

void cart_reset(Cart *cart);
void cart_save_load(Cart *cart, StateStream *s);
// Frees the ROM, the save RAM and the coprocessor, leaving an empty record.
void cart_unload(Cart *cart);
