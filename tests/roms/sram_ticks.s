; Counts on from its battery save: the 16-bit word at the start of battery RAM grows by one every
; 96 frames, from whatever the save held (it is never cleared), so the save settles between steps
; and what a later start writes shows whether it went on from the newest save.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  stz $10            ; frames since the last step, in work RAM
  lda #$80           ; NMI on, so the frames go on
  sta $4200
idle:
  wai
  bra idle

nmi:
  rep #$20
  pha
  sep #$20
  inc $10
  lda $10
  cmp #96
  bcc done
  stz $10
  rep #$20
  lda $700000
  inc a
  sta $700000
done:
  rep #$20
  pla
  rti

snes_vectors reset, nmi, nmi
snes_header "DROVANE SRAM TICKS", $20, $03, $02
