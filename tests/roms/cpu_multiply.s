; 16 x 16 -> 32-bit multiply by shift and add ($1234 x $5678), result left in Y:A.
.include "header.inc"
.p816

.segment "CODE"
reset:
  clc
  xce
  rep #$30
  .a16
  .i16
  ldx #$01FF
  txs
  lda #$1234
  sta $00              ; multiplicand
  lda #$5678
  sta $02              ; multiplier
  jsr multiply
  lda $04
  ldy $06
  stp

; $06:$04 = $00 * $02, taking the multiplier's bits from the lowest up.
multiply:
  stz $04
  stz $06
  ldx #16
next_bit:
  lsr $02
  bcc shift            ; bit clear: carry is 0
  clc
  lda $06
  adc $00              ; carry out drops into the shift below
  sta $06
shift:
  ror $06
  ror $04
  dex
  bne next_bit
  rts
vector:
  rti

snes_header "DROVANE CPU MULTIPLY", $20
snes_vectors reset, vector, vector
