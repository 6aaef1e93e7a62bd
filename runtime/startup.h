// Bringing the machine up around the register file (SnesInit), the console reset, and the
// small services through which the host and the game-state services reach the running machine:
// audio-ring position, mute, APU time scale, controller seats and pads.
#pragma once

#include "runtime/base/types.h"

struct Snes;
struct GameInfo;

// The coverage capture's part in start-up; the capture fills this in.
struct CoverageLink {
  void (*set_default_enabled)(bool on);
  void (*set_reason_provider)(const char *(*provider)(u32 address, u32 entry_flags));
  void (*set_flush_callback)(void (*flush)());
  void (*end_capture)();
  void (*begin_capture)(const char *rom_sha256_hex, const char *module_id, const char *program_digest,
                        const char *cart_type_name);
  void (*set_generation_digest)(const char *digest);
  void (*write_checkpoint)(const char *title_key);
  // What the interpreter bridge reports while the capture is on.
  bool (*capture_on)();
  void (*add_cost_sample)(u32 pc, u32 mx, u8 e, u32 cycles);
  void (*tick)();
  void (*report_gap)(u32 site, u32 target, u32 entry_flags, u8 kind);  // 3 call gap, 4 goto gap
};
extern CoverageLink g_coverage_link;

// Filled in by the parts that own these: the write log's work-RAM write hook, and the frame
// runner's "start again from the reset vector".
struct StartupLinks {
  void (*wram_write_hook)(u32 offset, u8 value, const char *tag);
  void (*interp_clear_resume)();
};
extern StartupLinks g_startup_links;

// Builds and resets the machine for a ROM image; size 0 builds one without a cartridge.
// Null (with one stderr line) when the image is refused.
Snes *SnesInit(const u8 *rom, int size);
void rt_set_game_info(const GameInfo *info);
void rt_seed_snes_cpu_regs();
// The console reset. Bit 0 of flags keeps the battery RAM.
void snes_runtime_reset(int flags);

void rt_charge_dma_cycles(Snes *snes, u64 cycles);
void rt_get_beam_position(u16 *line, u16 *dot);
void rt_coverage_flush();

// The S-DSP output ring's write counter, which wraps at 32 bits like the counter itself, and
// moving it back (never before the read counter).
u32 snes_get_audio_ring_pos();
void snes_set_audio_ring_pos(u32 pos);
void snes_set_audio_muted(u8 muted);
void snes_enable_apu_time_scale();
double snes_get_apu_time_scale();
// Fills one host audio block: `frames` frames of `channels` interleaved signed 16-bit samples.
void snes_produce_audio(i16 *out, int frames, int channels);
int snes_get_seat_count();
void snes_set_pad(int seat, int pad);
// Clears both directions of a pair pressed together (Up+Down, Left+Right) in a 12-bit pad group.
u32 rt_mask_opposite_directions(u32 pad_word);
