/*
 * Advances the game by one frame, from one vertical blank to the next, by alternating interpreter
 * slices with interrupt delivery and idle steps. Two clocks chase the same end time:
 * g_cpu.master_cycles for the CPU and the machine's master_clock, which is run up to it.
 * g_interp_resume_pc carries the program's place between slices and frames, and g_interp_waiting
 * tells that it is halted until an interrupt. Rendering comes afterwards, from the PPU writes
 * captured during the run.
 */
#include "runtime/frame_runner.h"

#include "runtime/base/cpu_state.h"
#include "runtime/base/process.h"
#include "runtime/bridge.h"
#include "runtime/recomp_stack.h"
#include "runtime/startup.h"
#include "snes/bus.h"
#include "snes/cart.h"
#include "snes/part_links.h"
#include "snes/ppu.h"
#include "snes/snes.h"

u32 g_interp_resume_pc;
u8 g_interp_waiting;

namespace {

constexpr int kMaxSlices = 1024;
constexpr int kMaxCatchupCalls = 1200;

// Low byte first: bytes 0x34, 0x12 give 0x1234.
u16 read_vector(u16 address) {
  return u16(snes_read(g_snes, address) | snes_read(g_snes, address + 1u) << 8);
}

bool chip_irq(void *chip, int type) {
  const CoprocLink &l = g_coproc_links[type];
  return chip && l.irq_to_cpu && l.irq_to_cpu(chip);
}


void push8(u8 v) {
  bus_write8(&g_cpu, 0, g_cpu.s, v);
  // In emulation mode the pointer stays in page 1, so 0x0100 wraps to 0x01FF; in native mode
  // 0x0000 wraps to 0xFFFF.
  g_cpu.s = g_cpu.e ? u16(0x0100 | u8(g_cpu.s - 1)) : u16(g_cpu.s - 1);
}

}  // namespace

bool interp_irq_asserted() {
  Snes *s = g_snes;
  if (!s) return false;
  if (s->irq_flag) return true;
  Cart *c = s->cart;
  if (!c) return false;
  return chip_irq(c->gsu, kCartSuperFx) || chip_irq(c->cx4, kCartCx4) || chip_irq(c->sa1, kCartSa1);
}

void interp_clear_resume() {
  g_interp_resume_pc = 0;
  // A leftover wait would keep the restarted program from running until an IRQ came.
  g_interp_waiting = 0;
  // The bridge's own resume point goes too, so nothing from before carries into the restart.
  g_ibr_state.resume_pc = 0;
  g_ibr_state.wait_flag = 0;
}

void interp_install_links() { g_startup_links.interp_clear_resume = interp_clear_resume; }

void interp_enter_interrupt(u16 handler, u64 deadline) {
  g_cpu.p = cpu_state_pack_p(&g_cpu);
  // The bank byte goes on in every mode: RTI always takes four bytes back.
  push8(u8(g_interp_resume_pc >> 16));
  push8(u8(g_interp_resume_pc >> 8));
  push8(u8(g_interp_resume_pc));
  push8(g_cpu.p);
  // As the hardware does: no nested IRQ until the handler allows it, binary mode.
  g_cpu.i = 1;
  g_cpu.dec = 0;
  g_cpu.pb = 0;
  ibr_set_deadline(deadline);
  ibr_run_interrupt(&g_cpu, handler);
  ibr_set_deadline(0);
  // Zero means the bridge has no new place to go on from, so the old one is kept.
  if (ibr_resume_pc()) g_interp_resume_pc = ibr_resume_pc();
}

void interp_run_frame() {
  Snes *s = g_snes;
  if (!s) return;
  const u32 to_vblank = snes_cycles_to_line(s, kSnesVblankLine);
  // Already at the vertical blank line, the distance is 0 and would end the frame at once; a whole
  // frame is used instead.
  const u64 end = s->master_clock + (to_vblank ? to_vblank : kSnesFrameCycles);
  Ppu *ppu = s->ppu;

  if (g_interp_resume_pc == 0) {
    g_interp_resume_pc = read_vector(0xFFFC);
    snes_set_render_enabled(s, false);
    snes_set_irq_eval(true);
    if (ppu) ppu_begin_frame_capture(ppu);
  } else {
    if (ppu) ppu_vblank_oam_reload(ppu);
    snes_set_render_enabled(s, false);
    snes_set_irq_eval(true);
    // Capture starts before the NMI handler, so the handler's PPU writes fall within this frame.
    if (ppu) ppu_begin_frame_capture(ppu);
    if (s->nmi_enabled) {
      s->nmi_in_service = 1;
      g_interp_waiting = 0;
      interp_enter_interrupt(read_vector(0xFFEA), end);
      s->nmi_in_service = 0;
    }
  }

  int slices = 0;
  while (g_cpu.master_cycles < end && slices < kMaxSlices) {
    if (rt_watchdog_abandon_pending()) return;  // the machine stays where the frame stopped
    bool run = true;
    if (g_interp_waiting) {
      if (interp_irq_asserted()) g_interp_waiting = 0;
      else run = false;
    }
    if (run && (g_cpu.i || !interp_irq_asserted())) {
      ibr_set_deadline(end);
      ibr_run_scheduled(&g_cpu, g_interp_resume_pc);
      ibr_set_deadline(0);
      if (ibr_resume_pc()) g_interp_resume_pc = ibr_resume_pc();
      if (ibr_take_wait_flag()) g_interp_waiting = 1;
    }
    // A request still up at the end of the frame is left for the next one.
    if (g_cpu.master_cycles >= end) break;
    slices++;
    if (!g_cpu.i && interp_irq_asserted()) {
      g_interp_waiting = 0;
      interp_enter_interrupt(read_vector(0xFFEE), end);
    } else {
      // Without this push an idle CPU would never let time pass. The step lands just past the next
      // IRQ, so 200 cycles away gives 201, or is a whole line when none is that near, and never
      // goes beyond the end.
      if (g_cpu.master_cycles <= s->master_clock) {
        const u32 n = snes_cycles_to_next_irq(s);
        const u64 step = (n >= 1 && n <= 1363) ? n + 1 : kSnesLineCycles;
        g_cpu.master_cycles = g_cpu.master_cycles + step < end ? g_cpu.master_cycles + step : end;
        rt_line_overhead_rebase();
      }
      snes_clock_run_to(s, g_cpu.master_cycles);
    }
  }
  if (rt_watchdog_abandon_pending()) return;
  // Reached when the slice limit ran out first: the rest of the frame passes without the CPU.
  if (g_cpu.master_cycles < end) {
    g_cpu.master_cycles = end;
    rt_line_overhead_rebase();
    snes_clock_run_to(s, g_cpu.master_cycles);
  }
  for (int k = 0; k < kMaxCatchupCalls && s->master_clock < end; k++) {
    const u64 before = s->master_clock;
    const u64 left = end - s->master_clock;
    snes_run_cycles(s, left > 0xFFFFFFFFull ? 0xFFFFFFFFu : u32(left));
    // A call that moves no time would repeat to no effect, so the catch-up gives up.
    if (s->master_clock == before) break;
  }
  if (s->cart) cart_coproc_catch_up(s->cart, g_cpu.master_cycles);
}

void interp_render_frame() {
  Snes *s = g_snes;
  if (!s) return;
  // The game has finished its frame: draw it by replaying the logged writes line by line. A
  // frame whose picture nobody will see is replayed for what the game can see of it alone.
  snes_set_render_enabled(s, false);
  if (!s->ppu) return;
  if (s->frame_hidden) ppu_pass_frame(s->ppu, s->dma);
  else ppu_render_frame(s->ppu, s->dma);
}
