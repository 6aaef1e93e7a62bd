; Polls HVBJOY for the start of each vertical blank and reads RDNMI there, counting frames.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

FRAMES = $0200     ; word: vertical blanks seen
RDNMI1 = $0202     ; $4210 at the start of the last vertical blank
RDNMI2 = $0203     ; $4210 read again right after
HVB    = $0204     ; HVBJOY as the edge was seen

.segment "CODE"
reset:
  native_start
  stz $4200          ; no NMI, no IRQ, no auto-joypad
  ldx #0
  stx FRAMES
wait_out:
  lda $4212
  bmi wait_out       ; until the vertical blank ends
wait_in:
  lda $4212
  bpl wait_in        ; until the next one begins
  sta HVB
  lda $4210
  sta RDNMI1
  lda $4210
  sta RDNMI2
  rep #$20
  inc FRAMES
  sep #$20
  bra wait_out
nmi:
irq:
  rti

snes_header "DROVANE MACHINE POLL", $20
snes_vectors reset, nmi, irq
