; Raises a V-IRQ every frame with I set: WAI wakes up, the handler never runs.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

WAKES = $0200      ; word: wake-ups from WAI
TAKEN = $0202      ; word: handler entries

.segment "CODE"
reset:
  native_start
  ldx #0
  stx WAKES
  stx TAKEN
  ldx #50
  stx $4209          ; VTIME 50
  lda #$20
  sta $4200          ; V IRQ only
idle:
  wai
  lda $4211          ; acknowledge
  rep #$20
  inc WAKES
  sep #$20
  bra idle

irq:
  rep #$20
  inc TAKEN
  sep #$20
  rti
nmi:
  rti

snes_header "DROVANE BRIDGE IRQMSK", $20
snes_vectors reset, nmi, irq
