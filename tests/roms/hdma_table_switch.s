; An HDMA table that the CPU swaps while the picture is drawn: channel 1 drives INIDISP, the NMI
; points it at a table that lights lines 0 to 79 on the white backdrop, and an IRQ at line 100
; points it at a table that keeps the whole screen blanked. The frame's start has already taken
; the first table when the IRQ writes, and the NMI puts it back before the next start, so every
; frame shows the lit band.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  stz $212C          ; no layer on the main screen: every pixel is the backdrop
  stz $212D
  stz $2121
  lda #$FF
  sta $2122
  lda #$7F
  sta $2122          ; colour 0 white
  lda #$80
  sta $2100          ; blanked outside the table's band
  stz $4310          ; one register, A to B
  stz $4311          ; INIDISP
  ldx #lit_band
  stx $4312
  stz $4314
  lda #$02
  sta $420C          ; HDMA on channel 1
  ldx #100
  stx $4209          ; VTIME
  lda #$A0
  sta $4200          ; NMI and V IRQ
  cli
idle:
  wai
  bra idle

nmi:
  pha
  phx
  ldx #lit_band
  stx $4312
  lda $4210
  plx
  pla
  rti

irq:
  pha
  phx
  lda $4211
  ldx #all_blank
  stx $4312          ; for the next frame's start, not this frame
  plx
  pla
  rti

lit_band:
  .byte $50, $0F     ; 80 lines lit
  .byte $01, $80
  .byte $00
all_blank:
  .byte $01, $80
  .byte $00

snes_header "DROVANE HDMA SWITCH", $20
snes_vectors reset, nmi, irq
