; Shows only the backdrop and changes its colour twice while the picture is drawn: red from the
; vertical blank, blue written by the CPU from an IRQ at line 100, green moved by a general DMA
; from an IRQ at line 150 (both at dot 200, inside the line's pixels).
.include "header.inc"
.include "native_start.inc"
.p816
.smart

PHASE = $0200      ; 0: the next IRQ is line 100's, 1: line 150's

.segment "CODE"
reset:
  native_start
  stz $212C          ; no layer on the main screen: every pixel is the backdrop
  stz $212D
  stz PHASE
  ldx #200
  stx $4207          ; HTIME
  ldx #100
  stx $4209          ; VTIME
  lda #$0F
  sta $2100          ; screen on, full brightness
  lda #$B0
  sta $4200          ; NMI, H and V IRQ
  cli
idle:
  wai
  bra idle

nmi:
  pha
  phx
  stz $2121
  lda #$1F
  sta $2122
  stz $2122          ; colour 0 red
  stz PHASE
  ldx #100
  stx $4209
  lda $4210
  plx
  pla
  rti

irq:
  pha
  phx
  lda $4211
  lda PHASE
  bne dma_green
  stz $2121
  stz $2122
  lda #$7C
  sta $2122          ; colour 0 blue
  inc PHASE
  ldx #150
  stx $4209
  bra done
dma_green:
  stz $2121
  stz $4300          ; one register, A to B, incrementing
  lda #$22
  sta $4301
  ldx #green
  stx $4302
  stz $4304
  ldx #2
  stx $4305
  lda #1
  sta $420B          ; colour 0 green
  stz PHASE
done:
  plx
  pla
  rti

green:
  .word $03E0

snes_header "DROVANE COLOUR SPLIT", $20
snes_vectors reset, nmi, irq
