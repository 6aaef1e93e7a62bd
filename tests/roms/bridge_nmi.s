; Counts NMIs while the main program idles in WAI.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

COUNT = $0200      ; word: NMIs taken

.segment "CODE"
reset:
  native_start
  ldx #0
  stx COUNT
  lda #$80
  sta $4200          ; NMI on
  cli
idle:
  wai
  bra idle

nmi:
  rep #$20
  pha
  inc COUNT
  pla
  sep #$20
  rti
irq:
  rti

snes_header "DROVANE BRIDGE NMI", $20
snes_vectors reset, nmi, irq
