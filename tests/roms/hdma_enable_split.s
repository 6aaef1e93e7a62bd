; HDMA switched on and off while the picture is drawn: an IRQ at line 100 enables channel 0,
; whose table lights the screen through INIDISP, and one at line 224 turns it off again. The
; backdrop is white, the screen otherwise blanked.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

PHASE = $0200      ; 0: the next IRQ is line 100's, 1: line 224's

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
  sta $2100          ; blanked
  stz PHASE
  stz $4300          ; one register, A to B
  stz $4301          ; INIDISP
  ldx #lit
  stx $4302
  stz $4304
  ldx #100
  stx $4209          ; VTIME
  lda #$20
  sta $4200          ; V IRQ
  cli
idle:
  wai
  bra idle

irq:
  pha
  phx
  lda $4211
  lda PHASE
  bne off
  lda #$01
  sta $420C          ; HDMA on channel 0
  ldx #224
  inc PHASE
  bra next
off:
  stz $420C          ; and off again
  ldx #100
  stz PHASE
next:
  stx $4209
  plx
  pla
  rti

nmi:
  rti

lit:
  .byte $7F, $0F     ; 127 lines lit
  .byte $7F, $0F
  .byte $00

snes_header "DROVANE HDMA ON OFF", $20
snes_vectors reset, nmi, irq
