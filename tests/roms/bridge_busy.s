; A ROM wait loop that changes nothing, then a loop that never repeats a state.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  lda $0300
  bne count
spin:
  bra spin           ; idles: nothing is written or polled
count:
  inx
  bra count          ; X changes every pass: only the step cap ends it

nmi:
irq:
  rti

snes_header "DROVANE BRIDGE BUSY", $20
snes_vectors reset, nmi, irq
