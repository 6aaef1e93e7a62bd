// A machine running tests/roms/state_mix.s through the bridge with a title record that carries the
// running program in its save-state block, a picture to render into, and the small helpers the
// save-state tests share: images, picture hashes and the layout of a version-10 image.
// Header-only, so each test program links it against its own floors.
#pragma once

#include <string>
#include <vector>

#include "runtime/base/digest.h"
#include "runtime/resume_block.h"
#include "services/savestate.h"
#include "snes/apu/apu.h"
#include "snes/state_image.h"
#include "support/bridge_machine.h"

inline const GameInfo kStateTestGame = {
    .title_key = "statetest",
    .frame_entry = interp_run_frame,
    .render_frame = interp_render_frame,
    .save_prefix = "save",
    .state_write_extra = rt_resume_block_write,
    .state_read_extra = rt_resume_block_read,
    .clear_resume = interp_clear_resume,
};

struct StateMachine {
  BridgeMachine bridge;
  std::vector<u32> pixels = std::vector<u32>(256 * 224);
  explicit StateMachine(const char *rom = "state_mix") : bridge(BridgeMachine::rom(rom)) {
    g_game_info = &kStateTestGame;
    if (g_ppu) ppu_set_output(g_ppu, pixels.data(), 256 * 4, 0, 224);
  }
  ~StateMachine() {
    if (g_ppu) ppu_set_output(g_ppu, nullptr, 0, 0, 0);
    state_snapshot_mode = false;
    snes_set_state_version(0);
  }
  Snes *snes() const { return bridge.snes(); }
  // One frame with a pad word that changes over time, then its picture; the picture's CRC.
  u32 frame(u32 n) {
    bridge.frames(1, (n * 0x9E3779B1u >> 20) & 0xFFF);
    interp_render_frame();
    return crc32_buffer(pixels.data(), pixels.size() * 4);
  }
  void frames(u32 from, u32 count) {
    for (u32 k = 0; k < count; k++) frame(from + k);
  }
};

inline std::vector<u8> state_image() {
  std::vector<u8> image(state_serialize(nullptr, 0));
  if (image.empty() || state_serialize(image.data(), image.size()) != image.size()) return {};
  return image;
}

// Offsets of the chunks in a version-10 image of the running machine.
struct StateLayout {
  u64 cpu, apu, dma, ppu, cart, timing, wram, wram_port, ports, joy, nmi, extra, end;
};
inline StateLayout state_layout(u64 image_size) {
  StateLayout l{};
  l.cpu = 8;
  l.apu = l.cpu + 24;
  l.dma = l.apu + kApuChunkSize;
  l.ppu = l.dma + 222;
  l.cart = l.ppu + 8 + 66656;
  l.timing = l.cart + u64(g_snes->cart->sram_size > 0 ? g_snes->cart->sram_size : 0);
  l.wram = l.timing + kSnesTimingBytes;
  l.wram_port = l.wram + 131072;
  l.ports = l.wram_port + 4;
  l.joy = l.ports + 7;
  l.nmi = l.joy + 58;
  l.extra = l.nmi + 1;
  l.end = image_size;
  return l;
}
