// The PPU: its record (register block, ports, memories, line buffers and colour tables), the
// register ports of $2100-$213F, the per-frame capture of register writes with their line and the
// replay that draws a finished frame line by line, the write trace ring, the "PPU0" chunk, the
// run-ahead auxiliary state and the output binding set by the host.
#pragma once

#include <cstddef>

#include "runtime/base/types.h"

struct StateStream;
struct Dma;

// The register block. Its raw bytes are part of the "PPU0" chunk and of each capture snapshot.
struct PpuRegs {
  u8 inidisp;        // $2100
  u8 obsel;          // $2101
  u8 oamaddl;        // $2102
  u8 oamaddh;        // $2103
  u8 bgmode;         // $2105
  u8 mosaic;         // $2106
  u8 bgsc[4];        // $2107-$210A
  u16 bgnba;         // $210B low byte, $210C high byte
  u8 m7sel;          // $211A
  u8 setini;         // $2133
  u16 hofs[4];
  u16 vofs[4];
  i16 m7[4];         // M7A-M7D
  u16 m7x, m7y;
  u16 m7hofs, m7vofs;
  u16 coldata;       // BGR555
  u32 wsel;          // W12SEL, W34SEL, WOBJSEL in bytes 0-2
  u8 wh[4];          // WH0-WH3
  u16 wlog;          // WBGLOG low byte, WOBJLOG high byte
  u8 tm, ts, tmw, tsw;
  u8 cgadsub;
  u8 cgwsel;
};
static_assert(sizeof(PpuRegs) == 64);
static_assert(offsetof(PpuRegs, hofs) == 14 && offsetof(PpuRegs, m7) == 30 && offsetof(PpuRegs, coldata) == 46);
static_assert(offsetof(PpuRegs, wsel) == 48 && offsetof(PpuRegs, wlog) == 56 && offsetof(PpuRegs, cgwsel) == 63);

// Line buffers hold entry x + 272 for x = -272 to 527.
constexpr int kPpuLineBuffer = 800;
constexpr int kPpuLineOrigin = 272;
constexpr int kPpuMaxSide = 272;
constexpr u16 kPpuEmptyWord = 0x0500;
constexpr u32 kPpuChunkPayload = 66656;

// Render flags.
constexpr u32 kPpuFlagFast = 1u << 0;
constexpr u32 kPpuFlagNoSpriteLimits = 1u << 3;

struct Ppu {
  PpuRegs regs;
  // Ports.
  u16 vram_addr;
  bool vram_inc_high;
  u8 vram_remap;
  u8 vram_inc;
  u16 vram_latch;
  u8 cgram_addr;
  bool cgram_flip;
  u8 cgram_low;
  u8 oam_addr;
  bool oam_high;
  bool oam_flip;
  u8 oam_low;
  // Status.
  bool time_over, range_over;
  u8 scroll_latch;
  u8 hscroll_latch;
  u8 mosaic_start;
  u8 m7_latch;
  i32 m7_origin_x, m7_origin_y;
  // Frame state.
  bool interlace_field;
  bool pal;
  u16 latched_h, latched_v;
  bool h_flip, v_flip, counters_latched;
  // Widescreen geometry as the renderers use it (fitted into the output rows) and as asked for.
  u16 extra_left, extra_right, extent;
  u16 req_left, req_right, req_extent;
  // Renderer state.
  u16 main_line[kPpuLineBuffer];
  u16 sub_line[kPpuLineBuffer];
  u16 sprite_line[kPpuLineBuffer];
  u32 out_line[kPpuLineBuffer];   // the row being drawn, copied into the output afterwards
  u16 mode7_line[kPpuLineBuffer];  // the fast renderer's mode-7 pixels of the line, by x + 272
  // Sprite evaluation's view of OAM, rebuilt when OAM, the size selection or the side columns
  // differ from what it was built from: per sprite its top line, X on the widened line, width,
  // and height without and with OBJ interlace (0 for a sprite wholly left of the drawn line).
  u16 sprite_cache_oam[256];
  u8 sprite_cache_hi[32];
  u8 sprite_cache_sizes;           // OBSEL bits 5-7 plus one; 0 before the first build
  u16 sprite_cache_left, sprite_cache_right;
  u8 sprite_top[128], sprite_width[128];
  u8 sprite_height[2][128];
  i16 sprite_left[128];
  // From that view, per line (mod 256): bit i of the pair set when sprite i crosses the line, for
  // the OBJ interlace setting sprite_rows_for - 1 (0: not built since the view changed).
  u64 sprite_rows[256][2];
  u8 sprite_rows_for;
  u8 cached_brightness;
  u8 cached_mosaic;                // mosaic size; 0 before the first frame start
  bool sprite_line_flag;
  // The fast renderer's CGRAM in output form (pixels with brightness applied), rebuilt when CGRAM
  // or the brightness differs from what it was built from.
  u8 colour_cache_brightness;
  u16 colour_cache_source[256];
  u32 colour_cache_rgb[256];
  // Each CGRAM entry with colour math against the fixed colour, made (valid) for the key last
  // seen (the fixed colour, bit 30 halved, bit 31 subtracted).
  bool fixed_math_valid;
  u32 fixed_math_key;
  u32 fixed_math_rgb[256];
  // The reference renderer's line being drawn, by x + 272 (+ 8 where a tile row may spill over
  // either end of the line). Per screen (0 main, 1 sub; the sub screen has BG pixels of its own
  // only in the hi-res modes) and layer (0-3 BG, 4 OBJ, kept with the main screen): each pixel's
  // order key (the step of the mode's layer order it shows at times 8, plus the layer; 255 none)
  // and its colour as BGR555, colour row 5 holding the screen's backdrop (for the sub screen the
  // fixed colour). Then per screen the key that wins each pixel (255: the backdrop);
  // bit l of a window entry set when x lies inside the window of layer l (4 OBJ, 5 the colour
  // window); the line's unmosaicked mode-7 pixels.
  u8 ref_key[2][5][kPpuLineBuffer + 16];
  u16 ref_colour[2][6][kPpuLineBuffer + 16];
  u8 ref_best[2][kPpuLineBuffer];
  u8 ref_window[kPpuLineBuffer];
  u16 ref_mode7[kPpuLineBuffer];
  // Output binding.
  i32 pitch;
  u32 *output;
  i32 output_rows;
  u32 flags;
  // Colour tables.
  u8 bright_table[63];
  u8 half_table[64];
  u8 mosaic_table[256];
  // Memories, in the order the chunk stores them.
  u16 cgram[256];
  u16 oam[256];
  u8 oam_hi[32];
  u16 vram[32768];
};

struct PpuWriteEvent {
  u32 frame;
  i16 line;
  u16 reg;
  u8 value;
  u8 source;
};

constexpr int kPpuCaptureEntries = 4096;
struct PpuCaptureEntry {
  u16 line;   // from the start of vertical blank: 225-261 become 0-36, 0-224 become 37-261
  u16 reg;
  u8 value;
};
// CGRAM writes while the picture is drawn (lines 0-224), apart from the register log: the
// colours and the port as they stood at the first of them, then each $2121/$2122 write with
// where in the line order it falls. Frames that write CGRAM only in blank leave it empty.
constexpr int kPpuCgramLogEntries = 32768;
struct PpuCgramWrite {
  u16 slot;  // twice the line (counted as PpuCaptureEntry::line), plus one after its HDMA point
  u8 reg;    // $21 or $22
  u8 value;
};
struct PpuCgramLog {
  bool started;
  bool overflowed;  // more writes than it holds: the frame is drawn with its final colours
  bool port_flip;
  u8 port_addr, port_low;
  i32 count;
  u16 start[256];
  PpuCgramWrite entries[kPpuCgramLogEntries];
};
struct PpuCapture {
  PpuRegs regs;
  u8 scroll_latch, hscroll_latch, m7_latch;
  i32 count;
  i32 overflow;
  PpuCaptureEntry entries[kPpuCaptureEntries];
  PpuCgramLog cgram;
};
extern PpuCapture g_ppu_capture[2];

constexpr u32 kPpuTraceEntries = 131072;
constexpr u32 kPpuAuxBytes = 920;

// Layers the renderers draw: bit 0-3 BG1-BG4, bit 4 OBJ.
extern u8 g_layer_mask;

Ppu *ppu_new();
void ppu_free(Ppu *ppu);
void ppu_reset(Ppu *ppu);
u8 ppu_read(Ppu *ppu, u8 adr);
void ppu_write(Ppu *ppu, u8 adr, u8 value);
// The 16-bit $2118 path of the running code: the word at the VRAM address (untranslated), then
// the increment; no log, no trace.
void ppu_vram_write_word(Ppu *ppu, u16 value);
u16 ppu_vram_remap_address(const Ppu *ppu);
void ppu_set_pal(Ppu *ppu, bool pal);

void ppu_log_write(u16 reg, u16 line, u8 value);
void ppu_write_trace_add(u16 reg, u8 value);
int ppu_write_trace_query(u32 frame, PpuWriteEvent *items, int max, int *truncated);

void ppu_vblank_oam_reload(Ppu *ppu);
void ppu_begin_frame_capture(Ppu *ppu);
void ppu_swap_frame_capture(Ppu *ppu);
void ppu_restore_frame_snapshot(Ppu *ppu);
void ppu_replay_writes_to_line(Ppu *ppu, int line);
int ppu_take_replayed_hdmaen(u8 *out);
void ppu_finish_replay(Ppu *ppu);
void ppu_capture_reset();
// Overflowed writes of the half being filled (for tests and diagnostics).
int ppu_capture_overflow();

// Line 0 is the frame start; lines 1-224 are drawn into output rows 0-223.
void ppu_run_line(Ppu *ppu, int line);
// The replay of a finished frame with the HDMA re-run, lines 0 to 224.
void ppu_render_frame(Ppu *ppu, Dma *dma);
// The same replay for a frame whose picture nobody sees: the machine comes out of it exactly as
// out of ppu_render_frame (what HDMA wrote, the registers, the field, the sprite flags), but no
// line is drawn and the output is left as it was. Either leaves the DMA controller and the
// PPU's registers as the game left them.
void ppu_pass_frame(Ppu *ppu, Dma *dma);

void ppu_save_load(Ppu *ppu, StateStream *s);
void ppu_export_aux_state(const Ppu *ppu, u8 *out);
void ppu_import_aux_state(Ppu *ppu, const u8 *in);

// Binds the host's buffer: rows of 32-bit pixels `pitch` bytes apart, at most `rows` of them.
// A row that the geometry asks wider than the pitch has its side columns reduced.
void ppu_set_output(Ppu *ppu, u32 *buffer, i32 pitch, u32 flags, i32 rows = 224);

// Clears tests' process-wide PPU state: capture, trace ring, layer mask.
void ppu_reset_globals_for_tests();
