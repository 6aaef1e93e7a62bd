; Shows only the backdrop, in one warm mid-level colour (red 20, green 13, blue 6 of 31) over
; the whole picture: a window that draws it through a shader shows the shader's own pattern on a
; field that is otherwise flat.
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
  lda #$B4
  sta $2122
  lda #$19
  sta $2122          ; colour 0 = $19B4
  lda #$0F
  sta $2100          ; screen on, full brightness
  lda #$80
  sta $4200          ; NMI
  cli
idle:
  wai
  bra idle

nmi:
  pha
  lda $4210
  pla
irq:
  rti

snes_header "DROVANE BACKDROP", $20
snes_vectors reset, nmi, irq
