; Leaves in work RAM what the machine learns from drawing a frame: every NMI keeps $213E (the
; sprite range and time flags) and $213F (the interlace field) of the frame before, and HDMA
; writes VRAM while the picture is drawn. Two frames in four 40 sprites share lines 60-63 (range
; and time over), the other two 16 (neither); the screen and the sprites are interlaced.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

FRAMES = $0300     ; byte: frames seen
LOG = $0310        ; 64 pairs: $213E, $213F, by frame

.segment "CODE"
reset:
  native_start
  lda #$80
  sta $2100          ; forced blank while setting up
  stz $2101          ; OBSEL: 8x8 and 16x16 sprites, names at 0
  lda #$03
  sta $2133          ; SETINI: screen and OBJ interlace
  lda #$10
  sta $212C          ; TM: OBJ only
  lda #$81
  sta $2121
  lda #$FF
  sta $2122
  lda #$7F
  sta $2122          ; colour 1 of sprite palette 0 white
  stz $2115          ; VMAIN: step after the low byte
  ldx #$0000
  stx $2116
  ldy #8
tile:
  lda #$FF
  sta $2118          ; tile 0, plane 0: solid rows
  dey
  bne tile

  stz $2102
  stz $2103
  ldx #0
sprites:
  txa
  asl a
  asl a
  asl a              ; X = 8 per sprite (wraps past 32)
  sta $2104
  lda #60
  cpx #40
  bcc on_line
  lda #$F0
on_line:
  sta $2104          ; Y
  stz $2104          ; tile 0
  lda #$30
  sta $2104          ; priority 3, palette 0
  inx
  cpx #128
  bne sprites
  ldx #0
high:
  lda #$AA           ; sprites 0-19 large
  cpx #5
  bcc large
  lda #$00
large:
  sta $2104
  inx
  cpx #32
  bne high

  stz $4300          ; HDMA channel 0: one byte to $2118 a line
  lda #$18
  sta $4301
  ldx #hdma_table
  stx $4302
  stz $4304
  lda #$01
  sta $420C
  lda #$0F
  sta $2100
  lda #$80
  sta $4200          ; NMI
idle:
  wai
  bra idle

nmi:
  pha
  phx
  phy
  lda $4210
  lda FRAMES
  and #63
  asl a
  tax
  lda $213E
  sta LOG,x
  lda $213F
  sta LOG+1,x
  ; Sprites 16-39: on the line for two frames, below the picture for the next two.
  lda #32
  sta $2102
  stz $2103
  ldy #16
move:
  tya
  asl a
  asl a
  asl a
  sta $2104
  lda FRAMES
  and #2
  beq down
  lda #$F0
  bra put_y
down:
  lda #60
put_y:
  sta $2104
  stz $2104
  lda #$30
  sta $2104
  iny
  cpy #40
  bne move
  ; HDMA writes land in a tile row picked by the frame.
  lda FRAMES
  and #7
  sta $2116
  stz $2117
  inc FRAMES
  ply
  plx
  pla
  rti

hdma_table:
  .byte $84, $81, $C3, $E7, $FF
  .byte $02, $18
  .byte $00

snes_header "DROVANE FRAME EFFECT", $20
snes_vectors reset, nmi, irq

irq:
  rti
