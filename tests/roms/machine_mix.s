; A little of everything a frame can depend on, for comparing two runs of the same input:
; the pad folded into RAM by the NMI handler, a general DMA into VRAM that goes on where the
; last one stopped (the VRAM address is set again only every 32 frames), a CGRAM colour from the
; fold, an HDMA table of BG1 scrolls that moves every frame, a V-IRQ whose line follows the fold
; and that splits the picture with a vertical scroll, the multiplier, and a program in the audio
; unit whose free-running counter the CPU reads back every frame. The main program stays busy
; between interrupts, so each frame ends somewhere else in it.
.include "header.inc"
.include "apu_boot_upload.inc"
.include "native_start.inc"
.p816
.smart

FOLD     = $0200   ; word: the pad folded in
FRAMES   = $0202   ; word: NMIs taken
IRQS     = $0204   ; word: IRQs taken
APUFOLD  = $0206   ; word: the audio unit's ports folded in
MULRES   = $0208   ; word: the last product
LFSR     = $020A   ; word: the main program's work
SPIN     = $020C   ; word
BUF      = $0400   ; 64 bytes: the tilemap words of the next VRAM DMA
TABLE    = $0500   ; HDMA table: 16 entries of (14 lines, scroll low, scroll high), then 0

.segment "CODE"
reset:
  native_start
  stz $4200
  lda #$80
  sta $2100          ; forced blank while loading

  ; Upload the audio program through the boot ROM's handshake.
  apu_boot_upload

  ; Characters for BG1 (2 bits a pixel) at VRAM word $1000, from ROM.
  lda #$80
  sta $2115          ; increment after the high byte
  ldx #$1000
  stx $2116
  lda #$01
  sta $4300          ; two registers, $2118/$2119
  lda #$18
  sta $4301
  ldx #.loword(chars)
  stx $4302
  lda #^chars
  sta $4304
  ldx #chars_end - chars
  stx $4305
  lda #$01
  sta $420B

  ; Palette 0: four colours.
  stz $2121
  ldx #$0000
palette:
  lda colours,x
  sta $2122
  inx
  cpx #8
  bne palette

  ; The HDMA table of BG1 horizontal scrolls.
  ldx #$0000
  ldy #$0000
table_fill:
  lda #14
  sta TABLE,x
  tya
  asl a
  asl a
  sta TABLE+1,x
  stz TABLE+2,x
  inx
  inx
  inx
  iny
  cpy #16
  bne table_fill
  stz TABLE,x
  lda #$02           ; one register written twice
  sta $4310
  lda #$0D           ; BG1HOFS
  sta $4311
  ldx #TABLE
  stx $4312
  stz $4314

  stz $2105          ; mode 0
  stz $2107          ; BG1 tilemap at word 0, 32x32
  lda #$01
  sta $210B          ; BG1 characters at word $1000
  lda #$01
  sta $212C          ; BG1 on the main screen
  ldx #$0000
  stx $2116          ; the NMI's DMA starts at the tilemap

  rep #$20
  stz FOLD
  stz FRAMES
  stz IRQS
  stz APUFOLD
  stz MULRES
  lda #$ACE1
  sta LFSR
  stz SPIN
  sep #$20
  ldx #100
  stx $4209          ; VTIME
  lda #$0F
  sta $2100
  lda #$A1           ; NMI, V-IRQ, auto-joypad
  sta $4200
  cli

main:
  rep #$20
  lda LFSR
  lsr a
  bcc no_tap
  eor #$B400
no_tap:
  sta LFSR
  inc SPIN
  lda SPIN
  and #$0007
  tax
  sep #$20
spin_more:
  dex
  bpl spin_more
  bra main

nmi:
  rep #$30
  pha
  phx
  phy
  sep #$20
  lda $4210
  rep #$20
  lda FOLD           ; fold = fold * 5 ^ pad
  asl a
  asl a
  clc
  adc FOLD
  eor $4218
  sta FOLD
  sep #$20

  ; 32 tilemap words from the fold, DMA'd where the VRAM address stands.
  ldx #$0000
fill:
  txa
  clc
  adc FOLD
  and #$3F
  sta BUF,x
  stz BUF+1,x
  inx
  inx
  cpx #64
  bne fill
  lda FRAMES
  and #$1F
  bne keep_address
  ldx #$0000
  stx $2116
keep_address:
  lda #$01
  sta $4300
  lda #$18
  sta $4301
  ldx #BUF
  stx $4302
  stz $4304
  ldx #64
  stx $4305
  lda #$01
  sta $420B

  ; Colour 1 from the fold.
  lda #$01
  sta $2121
  lda FOLD
  sta $2122
  lda FOLD+1
  and #$7F
  sta $2122

  ; Move the scrolls of the HDMA table.
  lda FOLD
  and #$03
  inc a
  sta MULRES+1       ; step, kept for the multiplier below
  ldx #$0000
move:
  lda TABLE+1,x
  clc
  adc MULRES+1
  sta TABLE+1,x
  inx
  inx
  inx
  cpx #48
  bne move
  lda #$02
  sta $420C

  ; The audio unit: a new counter on port 0, its counter and echo read back.
  lda FRAMES
  sta $2140
  rep #$20
  lda APUFOLD
  asl a
  adc APUFOLD
  eor $2141
  sta APUFOLD
  sep #$20
  lda $2143
  eor APUFOLD+1
  sta APUFOLD+1

  ; The next IRQ line follows the fold.
  lda FOLD
  and #$3F
  clc
  adc #80
  sta $4209
  stz $420A

  rep #$20
  inc FRAMES
  rep #$30
  ply
  plx
  pla
  rti

irq:
  rep #$30
  pha
  sep #$20
  lda $4211
  lda IRQS
  asl a
  sta $210E          ; BG1 vertical scroll from here down
  stz $210E
  lda IRQS
  sta $4202
  lda FOLD
  sta $4203
  nop
  nop
  nop
  nop
  rep #$20
  lda $4216
  sta MULRES
  inc IRQS
  pla
  rti

.segment "RODATA"
colours:
  .word $0000, $7FFF, $03E0, $7C00
chars:
  .repeat 1024, i
    .byte (i * 37 + 13) & $FF
  .endrep
chars_end:

spc_dest = $0300
; SPC700 code for $0300: echoes port 0 on port 3 and runs a counter on port 1.
spc_code:
  .byte $E4, $F4          ; $0300 MOV A,$F4
  .byte $C4, $F7          ; $0302 MOV $F7,A
  .byte $AB, $20          ; $0304 INC $20
  .byte $E4, $20          ; $0306 MOV A,$20
  .byte $C4, $F5          ; $0308 MOV $F5,A
  .byte $2F, $F4          ; $030A BRA $0300
spc_code_end:

snes_header "DROVANE MACHINE MIX", $20
snes_vectors reset, nmi, irq
