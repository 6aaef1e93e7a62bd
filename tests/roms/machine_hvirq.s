; Takes an H/V IRQ at line 100, dot 800 (HTIME 200) every frame, waiting in WAI between them.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

COUNT = $0200      ; word: IRQs taken
ACK   = $0202      ; TIMEUP as the handler read it
AGAIN = $0203      ; TIMEUP read a second time

.segment "CODE"
reset:
  native_start
  ldx #0
  stx COUNT
  ldx #200
  stx $4207          ; HTIME, both bytes
  ldx #100
  stx $4209          ; VTIME, both bytes
  lda #$30
  sta $4200          ; H and V IRQ
  cli
idle:
  wai
  bra idle

irq:
  pha
  lda $4211
  sta ACK
  lda $4211
  sta AGAIN
  rep #$20
  inc COUNT
  sep #$20
  pla
  rti
nmi:
  rti

snes_header "DROVANE MACHINE HVIRQ", $20
snes_vectors reset, nmi, irq
