/*
 * Takes the host's pad word through one guest frame and, when environment switches ask for it,
 * records what the frame did. Input is settled first, then the title's frame entry runs under the
 * watchdog, and the dump hook and traces read memory straight afterwards, before the frame counter
 * moves on. The multitap choice and the trace files are decided on first use and kept in
 * file-level state, so each decision holds until the test reset clears it.
 */
#include "runtime/frame_driver.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/platform.h"
#include "runtime/base/cpu_state.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/guest_lock.h"
#include "runtime/base/mod_calls.h"
#include "runtime/base/process.h"
#include "runtime/base/title.h"
#include "runtime/recomp_stack.h"
#include "runtime/startup.h"
#include "snes/joy.h"
#include "snes/apu/apu.h"
#include "snes/apu/apu_sync.h"
#include "snes/apu/dsp.h"
#include "snes/snes.h"

void (*g_frame_wram_dump_hook)(u32 frame, const u8 *wram);

namespace {

EnvSwitch s_multitap{"SNES_MULTITAP"};
EnvSwitch s_wram_trace{"DROVANE_WRAM_TRACE_FILE"};
EnvSwitch s_apuram_trace{"DROVANE_APURAM_TRACE_FILE"};
EnvSwitch s_dspreg_trace{"DROVANE_DSPREG_TRACE_FILE"};
EnvSwitch s_dspout{"DROVANE_DSPOUT"};
EnvSwitch s_fps{"DROVANE_FPS"};

bool s_multitap_read;

// A memory trace: the file, its frame number and the copy it compares against.
struct MemTrace {
  EnvSwitch *sw;
  u32 size;
  int state;  // 0 undecided, 1 on, 2 off
  FILE *file;
  u32 frame;
  // Indexed by address, so a trace's size must not go above 65536.
  u8 copy[65536];
};
// Covers only the first 8192 bytes of g_ram; changes above that are not logged.
MemTrace s_wram{&s_wram_trace, 8192, 0, nullptr, 0, {}};
MemTrace s_apuram{&s_apuram_trace, 65536, 0, nullptr, 0, {}};
MemTrace s_dspreg{&s_dspreg_trace, 128, 0, nullptr, 0, {}};

int s_dspout_state;
FILE *s_dspout_file;
bool s_dspout_started;
u32 s_dspout_pos;

long long s_fps_second = -1;
int s_fps_count;

// Marks the choice as read before looking at it, so an unset or unknown value is not tried again
// each frame and leaves the ports as they were. "off" differs from unset: it actively switches
// both ports to no multitap.
void apply_multitap() {
  s_multitap_read = true;
  const char *v = env_switch_value(&s_multitap);
  if (!v || !*v) return;
  bool p1, p2;
  if (!strcmp(v, "off") || !strcmp(v, "none") || !strcmp(v, "0")) p1 = p2 = false;
  else if (!strcmp(v, "port1") || !strcmp(v, "1")) p1 = true, p2 = false;
  else if (!strcmp(v, "port2") || !strcmp(v, "2")) p1 = false, p2 = true;
  else if (!strcmp(v, "both") || !strcmp(v, "8")) p1 = p2 = true;
  else {
    fprintf(stderr, "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    return;
  }
  joy_set_multitap(0, p1);
  joy_set_multitap(1, p2);
  fprintf(stderr, "drovane: multitap port1=%d port2=%d (%d seats)\n", int(p1), int(p2), joy_seat_count());
}

bool trace_open(MemTrace *t) {
  if (t->state == 0) {
    const char *path = env_switch_value(t->sw);
    // Assume failure first: a missing path or a failed open then stays off instead of being
    // retried every frame.
    t->state = 2;
    if (path && *path && (t->file = plat_open_write(path, kPlatWriteAppend))) t->state = 1;
  }
  return t->state == 1;
}

void trace_memory(MemTrace *t, const u8 *mem) {
  if (!mem || !trace_open(t)) return;
  const u32 f = ++t->frame;
  // The first frame logs every byte with old value 0, so a reader can rebuild memory from the log
  // alone. Later frames log only bytes that differ from the copy, which is also why the copy needs
  // no clearing when the frame number restarts.
  const bool baseline = f == 1;
  for (u32 a = 0; a < t->size; a++) {
    const u8 old = baseline ? 0 : t->copy[a];
    if (!baseline && old == mem[a]) continue;
    fprintf(t->file, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", f, a, old, mem[a]);
    t->copy[a] = mem[a];
  }
  // Flushed at frames 30, 60, 90 and so on, so a crash loses only lines written since then.
  if (f % 30 == 0) fflush(t->file);
}

void trace_dsp_output(Apu *apu) {
  if (!apu || !apu->dsp) return;
  const u32 write = apu->dsp->ring_write;
  if (s_dspout_state == 0) {
    const char *path = env_switch_value(&s_dspout);
    s_dspout_state = 2;
    if (path && *path && (s_dspout_file = plat_open_write(path, kPlatWriteTruncate))) s_dspout_state = 1;
  }
  if (s_dspout_state != 1) return;
  // The first call only notes the position; sound already in the ring is left out and output
  // starts with the next frame.
  if (!s_dspout_started) {
    s_dspout_started = true;
    s_dspout_pos = write;
    return;
  }
  // The counter wraps, and moves back when run-ahead rolls its hidden frames away or a state
  // loads: only what was written since the last frame counts, at most what the ring still holds.
  u32 fresh = write - s_dspout_pos;
  // A counter that went from 100 back to 90 gives -10 as signed, so nothing is written and the
  // position follows to 90. Across the wrap, 0xFFFFFFFE to 5 still gives 7.
  if (i32(fresh) < 0) fresh = 0;
  if (fresh > kDspRingFrames) fresh = kDspRingFrames;
  for (u32 pos = write - fresh; pos != write; pos++) {
    const i16 *frame = apu->dsp->ring[pos % kDspRingFrames];
    // Split by hand into low byte first, left as stored in the ring, so the file is the same on
    // any host: 0x1234 becomes 34 12.
    const u8 bytes[4] = {u8(frame[0]), u8(u16(frame[0]) >> 8), u8(frame[1]), u8(u16(frame[1]) >> 8)};
    fwrite(bytes, 1, 4, s_dspout_file);
  }
  s_dspout_pos = write;
}

void write_traces() {
  trace_memory(&s_wram, g_ram);
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (apu) trace_memory(&s_apuram, apu->ram);
  if (apu && apu->dsp) trace_memory(&s_dspreg, apu->dsp->regs);
  trace_dsp_output(apu);
}

void frame_entry() {
  if (g_game_info && g_game_info->frame_entry) g_game_info->frame_entry();
}

void count_fps() {
  if (!env_switch_set(&s_fps)) return;
  const long long now = (long long)time(nullptr);
  // The frame that first sees a new second is counted into the one being closed: frames at seconds
  // 10, 10, 10, 11 report 4.
  s_fps_count++;
  if (s_fps_second < 0) {
    s_fps_second = now;
  } else if (now != s_fps_second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", s_fps_count, int(g_frame_counter));
    s_fps_count = 0;
    s_fps_second = now;
  }
}

}  // namespace

void snes_run_frame(u32 pad) {
  // A filter that returns false cancels the whole frame: no guest code, trace, tick or frame
  // count.
  if (g_game_info && g_game_info->input_filter && !g_game_info->input_filter(&pad)) return;
  pad = rt_mask_opposite_directions(pad);
  if (!s_multitap_read) apply_multitap();
  // Twelve bits per pad, taken after masking: 0x123456 gives p1 0x456 and p2 0x123.
  const u16 p1 = u16(pad & 0xFFF), p2 = u16(pad >> 12 & 0xFFF);
  if (g_snes) {
    g_snes->pad1 = p1;
    g_snes->pad2 = p2;
  }
  joy_set_pad(0, p1);
  joy_set_pad(1, p2);
  apu_frame_begin();

  rt_watchdog_arm();
  rt_watchdog_guarded_call(frame_entry);

  // The hook still sees this frame's number; everything after the increment sees the next one.
  if (g_frame_wram_dump_hook) g_frame_wram_dump_hook(g_frame_counter, g_ram);
  write_traces();
  g_frame_counter++;
  if (g_coverage_link.tick) g_coverage_link.tick();
  apu_frame_end();  // settles owed time in every frame; the rest only while sound plays
  if (!g_audio_muted) snes_mod_runtime_frame_tick_c();
  count_fps();
  if (g_game_info && g_game_info->post_frame) g_game_info->post_frame();
}

void frame_driver_reset_for_tests() {
  s_multitap_read = false;
  for (MemTrace *t : {&s_wram, &s_apuram, &s_dspreg}) {
    if (t->file) fclose(t->file);
    t->file = nullptr;
    t->state = 0;
    t->frame = 0;
  }
  if (s_dspout_file) fclose(s_dspout_file);
  s_dspout_file = nullptr;
  s_dspout_state = 0;
  s_dspout_started = false;
  s_dspout_pos = 0;
  s_fps_second = -1;
  s_fps_count = 0;
  g_frame_wram_dump_hook = nullptr;
}
