; Copies 16 bytes from ROM into work RAM with MVN, then slides them up by 4 with MVP (an
; overlapping move, so it runs from the top down), and stops.
.include "header.inc"
.p816

.segment "CODE"
reset:
  clc
  xce
  rep #$30
  .a16
  .i16
  ldx #.loword(source)
  ldy #$2000
  lda #15
  mvn #^source, #$7E     ; 01:8000.. -> 7E:2000..
  ldx #$200F
  ldy #$2013
  lda #15
  mvp #$7E, #$7E         ; 7E:200F..2000 -> 7E:2013..2004
  sep #$10
  .i8
  lda $2004              ; DB is $7E now
  stp
vector:
  rti

.segment "BANK1"
source:
  .byte "0123456789ABCDEF"

snes_header "DROVANE CPU COPY", $20
snes_vectors reset, vector, vector
