; Answers an input script: every NMI counts the frame, keeps what the auto-joypad read found on
; both pads, and reads one byte of work RAM and then overwrites it, as a game keeps a variable
; of its own.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

COUNT = $0200      ; word: NMIs taken
JOY1  = $0202      ; word: $4218 as read in the last NMI
JOY2  = $0204      ; word: $421A
SEEN  = $0206      ; byte: VALUE as the NMI found it
VALUE = $0207      ; byte: set to $AA by every NMI

.segment "CODE"
reset:
  native_start
  ldx #0
  stx COUNT
  stx JOY1
  stx JOY2
  stz SEEN
  stz VALUE
  lda #$81
  sta $4200          ; NMI and the auto-joypad read on
  cli
idle:
  wai
  bra idle

nmi:
  rep #$30
  pha
  sep #$20
wait_pads:
  lda $4212          ; the auto-joypad read runs for the first lines of the blank
  and #$01
  bne wait_pads
  rep #$20
  inc COUNT
  lda $4218
  sta JOY1
  lda $421A
  sta JOY2
  sep #$20
  lda VALUE
  sta SEEN
  lda #$AA
  sta VALUE
  rep #$20
  pla
  sep #$20
  rti
irq:
  rti

snes_header "DROVANE SCRIPT PADS", $20
snes_vectors reset, nmi, irq
