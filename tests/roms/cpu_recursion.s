; Sums 5 + 4 + 3 + 2 + 1 with a routine in another bank that calls itself through JSL/RTL,
; keeping each level's argument on the stack.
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
  lda #5
  jsl sum
  sta $10
  stp
vector:
  rti

.segment "BANK1"
; A = n in, A = n + (n-1) + ... + 1 out.
sum:
  .a16
  .i16
  cmp #0
  beq done
  pha
  dec a
  jsl sum
  clc
  adc 1,s
  plx
done:
  rtl

snes_header "DROVANE CPU RECURSE", $20
snes_vectors reset, vector, vector
