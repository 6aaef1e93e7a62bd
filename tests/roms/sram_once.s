; Writes a known pattern into battery RAM once, right after reset, then waits for interrupts
; forever: a game that has just saved.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  ldx #0
fill:                ; bytes $00..$FF: $5A xor the offset's low byte
  txa
  eor #$5A
  sta $700000,x
  inx
  cpx #$0100
  bne fill
  lda #$80           ; NMI on, so the frames go on
  sta $4200
idle:
  wai
  bra idle

nmi:
  rti

snes_vectors reset, nmi, nmi
snes_header "DROVANE SRAM ONCE", $20, $03, $02
