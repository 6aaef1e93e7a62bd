; rom: hirom
; Smallest HiROM program (FastROM map mode); checks the image builder's HiROM layout.
.include "header.inc"
.p816
.smart

.segment "CODE"
reset:
  sei
  clc
  xce
  rep #$30
  ldx #$01FF
  txs
forever:
  wai
  bra forever
nmi:
irq:
  rti

.segment "BANK0LO"
  .byte "LOW HALF"

snes_header "DROVANE HIROM TEST", $31
snes_vectors reset, nmi, irq
