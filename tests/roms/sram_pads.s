; Keeps in battery RAM every change of what pad 1 holds, as the game reads it: the word at its
; start counts the entries, and each entry after it is $4218 as the auto-joypad read found it
; in the first frame it differed from the entry before (the pad starts out holding nothing).
.include "header.inc"
.include "native_start.inc"
.p816
.smart

COUNT   = $700000   ; word: entries kept
ENTRIES = $700002   ; words
LAST    = $0200     ; word: the pad as last kept
MAXIMUM = 4000

.segment "CODE"
reset:
  native_start
  rep #$20
  lda #0
  sta COUNT
  sta LAST
  sep #$20
  lda #$81           ; NMI and the auto-joypad read on
  sta $4200
  cli
idle:
  wai
  bra idle

nmi:
  rep #$30
  pha
  phx
  sep #$20
wait_pads:
  lda $4212          ; the auto-joypad read runs for the first lines of the blank
  and #$01
  bne wait_pads
  rep #$20
  lda $4218
  cmp LAST
  beq done
  sta LAST
  lda COUNT
  cmp #MAXIMUM
  bcs done
  asl a
  tax
  lda LAST
  sta ENTRIES,x
  lda COUNT
  inc a
  sta COUNT
done:
  rep #$30
  plx
  pla
  sep #$20
  rti
irq:
  rti

snes_header "DROVANE SRAM PADS", $20, $03, $02
snes_vectors reset, nmi, irq
