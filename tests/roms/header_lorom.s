; Smallest LoROM program: sets up the CPU and idles. Used to check the image builder.
.include "header.inc"
.p816
.smart

.segment "CODE"
reset:
  sei
  clc
  xce                ; native mode
  rep #$30
  ldx #$01FF
  txs
forever:
  wai
  bra forever
nmi:
irq:
  rti

.segment "BANK1"
  .byte "BANK1"

snes_header "DROVANE LOROM TEST", $20
snes_vectors reset, nmi, irq
