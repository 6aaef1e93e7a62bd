; Sprites of OBSEL size 6, the rectangular pair: a large one, 32 wide and 64 high, in red at
; X 0, and a small one, 16 wide and 32 high, in green at X 64, both from Y 0 (rows 0-63 and
; 0-31 of the picture). Every tile is solid colour 1; OBJ alone is on the main screen. The
; other sprites wait below the picture, off its left edge.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  stz $4200          ; no NMI, no IRQ, no auto-joypad
  lda #$80
  sta $2100          ; forced blank while the memories are filled
  lda #$C0
  sta $2101          ; OBSEL: 16x32 and 32x64, characters at word 0
  lda #$10
  sta $212C          ; TM: OBJ only
  stz $212D

  lda #$80
  sta $2115          ; VMAIN: step after the high byte
  ldx #0
  stx $2116
  ldy #256           ; the 256 tiles of the first name table
tile:
  ldx #8
planes01:
  lda #$FF
  sta $2118          ; plane 0 set
  stz $2119          ; plane 1 clear
  dex
  bne planes01
  ldx #8
planes23:
  stz $2118
  stz $2119
  dex
  bne planes23
  dey
  bne tile

  lda #129
  sta $2121
  lda #$1F
  sta $2122
  stz $2122          ; palette 0 colour 1: red
  lda #145
  sta $2121
  lda #$E0
  sta $2122
  lda #$03
  sta $2122          ; palette 1 colour 1: green

  ldx #0
  stx $2102
  stz $2104          ; sprite 0: X 0
  stz $2104          ;           Y 0
  stz $2104          ;           tile 0
  lda #$30
  sta $2104          ;           priority 3, palette 0
  lda #64
  sta $2104          ; sprite 1: X 64
  stz $2104          ;           Y 0
  stz $2104          ;           tile 0
  lda #$32
  sta $2104          ;           priority 3, palette 1
  ldx #126
rest:
  stz $2104          ; X 0 (256 with the high bit: off the left edge)
  lda #224
  sta $2104          ; Y 224: below the picture
  stz $2104
  stz $2104
  dex
  bne rest
  lda #$52
  sta $2104          ; high table: sprite 0 large, sprites 2 and 3 at X 256
  ldx #31
high:
  lda #$55
  sta $2104          ; the rest small at X 256
  dex
  bne high

  lda #$0F
  sta $2100          ; screen on, full brightness
frame:
  lda $4212
  bmi frame          ; until the vertical blank ends
wait_in:
  lda $4212
  bpl wait_in        ; until the next one begins
  bra frame
nmi:
irq:
  rti

snes_header "DROVANE TALL SPRITES", $20
snes_vectors reset, nmi, irq
