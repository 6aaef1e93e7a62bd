// The instruction mix that the core and bridge benchmarks run: loops, 16-bit arithmetic,
// indexed loads and stores, calls. Written through a byte-store callback so the flat-RAM bench
// and the machine bench (a LoROM image plus work RAM) place the same program.
#pragma once

#include <initializer_list>

#include "runtime/base/types.h"

// `poke` stores one byte at a 24-bit address; `copy_to` is where copy_bytes writes its 32 bytes
// (bank 0).
template <typename Poke>
void cpu65_mix_load(Poke poke, u16 copy_to) {
  auto put = [&](u32 at, std::initializer_list<u8> bytes) {
  for (u8 b : bytes) poke(at++, b);
  };
  // main: three calls in an endless loop. A word sum over a table (long,X), a shift-and-add
  // multiply reached through JSL, and an 8-bit copy through a direct-page pointer ((d),Y).
  put(0x00FFFC, {0x00, 0x80});
  put(0x008000, {0x18, 0xFB, 0xC2, 0x30,  // clc, xce, rep #$30
                 0xA2, 0xFF, 0x01, 0x9A,  // ldx #$01FF, txs
                 0xA9, 0x00, 0x00, 0x5B,  // lda #0, tcd
                 0x20, 0x00, 0x90,        // main: jsr sum_table
                 0x22, 0x00, 0x80, 0x01,  // jsl multiply
                 0x20, 0x00, 0xB0,        // jsr copy_bytes
                 0x80, 0xF4});            // bra main
  put(0x009000, {0xA2, 0x00, 0x00,        // sum_table: ldx #0
                 0xA9, 0x00, 0x00, 0x18,  // lda #0, clc
                 0x7F, 0x00, 0x10, 0x7E,  // adc $7E1000,x
                 0xE8, 0xE8,              // inx, inx
                 0xE0, 0x80, 0x00,        // cpx #$0080
                 0xD0, 0xF5,              // bne
                 0x85, 0x20, 0x60});      // sta $20, rts
  put(0x018000, {0xA5, 0x20, 0x85, 0x00,  // multiply: lda $20, sta $00
                 0xA9, 0x39, 0x30, 0x85, 0x02,  // lda #$3039, sta $02
                 0x64, 0x04, 0x64, 0x06,  // stz $04, stz $06
                 0xA2, 0x10, 0x00,        // ldx #16
                 0x46, 0x02, 0x90, 0x07,  // next: lsr $02, bcc shift
                 0x18, 0xA5, 0x06, 0x65, 0x00, 0x85, 0x06,  // clc, lda $06, adc $00, sta $06
                 0x66, 0x06, 0x66, 0x04,  // shift: ror $06, ror $04
                 0xCA, 0xD0, 0xEE,        // dex, bne next
                 0x6B});                  // rtl
  put(0x00B000, {0xE2, 0x20,              // copy_bytes: sep #$20
                 0xA0, 0x00, 0x00,        // ldy #0
                 0xB1, 0x30, 0x49, 0x5A,  // loop: lda ($30),y, eor #$5A
                 0x99, u8(copy_to), u8(copy_to >> 8),  // sta copy_to,y
                 0xC8, 0xC0, 0x20, 0x00,  // iny, cpy #$0020
                 0xD0, 0xF3,              // bne loop
                 0xC2, 0x20, 0xE6, 0x40,  // rep #$20, inc $40
                 0x60});                  // rts
  put(0x000030, {0x00, 0x10});            // the copy's source pointer
  for (u32 k = 0; k < 128; k++) poke(0x7E1000 + k, u8(k * 37));
}
