; Counts to 999 in 16-bit decimal mode, then one 8-bit decimal add that carries out, and stops.
.include "header.inc"
.p816

.segment "CODE"
reset:
  clc
  xce                ; native mode
  sed
  rep #$30
  .a16
  .i16
  lda #$0000
  ldx #999
count:
  clc
  adc #$0001
  dex
  bne count
  sta $10            ; $0999
  sep #$20
  .a8
  lda #$98
  clc
  adc #$03           ; $98 + $03 = $01, carry set
  sta $12
  cld
  stp
vector:
  rti

snes_header "DROVANE CPU BCD", $20
snes_vectors reset, vector, vector
