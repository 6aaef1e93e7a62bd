; An NMI handler that calls a routine and stores what the call left in A, then counts itself;
; the main program idles in WAI. The tests give the routine a compiled body.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

RESULT = $0300     ; A after the call
COUNT = $0302      ; NMIs that reached their end

.segment "CODE"
reset:
  native_start
  stz RESULT
  stz COUNT
  lda #$80
  sta $4200          ; NMI on
  cli
idle:
  wai
  bra idle

nmi:
  pha
  jsr routine
  sta RESULT
  inc COUNT
  pla
  rti

routine:
  lda #$42
  rts

irq:
  rti

snes_header "DROVANE NMI CALL", $20
snes_vectors reset, nmi, irq
