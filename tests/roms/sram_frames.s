; Counts its frames into battery RAM: the 16-bit word at its start grows by one at every NMI, so
; the save RAM never settles and only a save made on the way out holds the last count.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  rep #$20
  lda #0
  sta $700000
  sep #$20
  lda #$80           ; NMI on, so the frames go on
  sta $4200
idle:
  wai
  bra idle

nmi:
  rep #$20
  pha
  lda $700000
  inc a
  sta $700000
  pla
  rti

snes_vectors reset, nmi, nmi
snes_header "DROVANE SRAM FRAMES", $20, $03, $02
