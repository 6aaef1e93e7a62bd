; Keeps every part of the machine busy for save-state round trips: an SPC700 program counting
; into the ports and a DSP register with timer 0 running, a BG1 picture that scrolls and
; changes colour every frame, a pseudo-random walk over work RAM, the multiplier, the WRAM
; port, a V-IRQ at line 120, the auto-joypad read and writes into battery RAM.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

SEED    = $0010    ; word: the walk's state
PTR     = $0012    ; word: the walk's offset
FRAMES  = $0014    ; word: NMIs taken
IRQS    = $0016    ; word: IRQs taken
APUSEEN = $0018    ; port 0 and 1 as last read
MULT    = $001A    ; word: product
JOY     = $001C    ; word: JOY1
KICK    = $001E

.segment "CODE"
reset:
  native_start
  lda #$80
  sta $2100          ; forced blank while VRAM fills
  lda #$80
  sta $2115          ; VRAM: step after the high byte
  ldx #0
  stx $2116
  ldx #0
fill_vram:
  rep #$20
  txa
  asl
  eor #$5A3C
  sta $2118
  sep #$20
  inx
  cpx #$0800
  bne fill_vram
  stz $2121
  ldx #0
fill_cgram:
  txa
  sta $2122
  eor #$1F
  sta $2122
  inx
  cpx #32
  bne fill_cgram
  lda #$01
  sta $2105          ; mode 1
  lda #$04
  sta $2107          ; BG1 map at word $0400
  stz $210B          ; BG1 tiles at 0
  lda #$01
  sta $212C          ; BG1 on the main screen
  lda #$0F
  sta $2100

  jsr upload_spc

  ldx #$ACE1
  stx SEED
  ldx #0
  stx PTR
  stx FRAMES
  stx IRQS
  ldx #120
  stx $4209          ; VTIME
  lda #$A1
  sta $4200          ; NMI, V-IRQ, auto-joypad
  cli

main:
  rep #$20
  lda SEED
  asl
  bcc no_tap
  eor #$1D87
no_tap:
  sta SEED
  ldx PTR
  sta $7E2000,x
  inx
  inx
  cpx #$4000
  bne keep_ptr
  ldx #0
keep_ptr:
  stx PTR
  sep #$20
  lda $2140
  sta APUSEEN
  lda $2141
  sta APUSEEN+1
  lda SEED
  sta $4202
  lda SEED+1
  sta $4203
  nop
  nop
  nop
  nop
  ldy $4216
  sty MULT
  lda SEED
  sta $2180          ; WRAM port: the walk goes on from wherever the port points
  ldx PTR
  sta $700000,x
  bra main

.a8
nmi:
  rep #$30
  pha
  phx
  phy
  sep #$20
  lda $4210
  rep #$20
  inc FRAMES
  sep #$20
  lda FRAMES
  sta $210D
  stz $210D          ; BG1 scroll by the frame count
  stz $2121
  lda FRAMES
  sta $2122
  lda SEED
  and #$7F
  sta $2122          ; backdrop colour
  rep #$20
  lda FRAMES
  and #$03FF
  ora #$0400
  sta $2116
  lda SEED
  sta $2118          ; one map entry a frame
  lda $4218
  sta JOY
  rep #$30
  ply
  plx
  pla
  rti

irq:
  rep #$20
  pha
  sep #$20
  lda $4211
  rep #$20
  inc IRQS
  pla
  rti

; The boot ROM's upload handshake, then a jump to the program at $0300.
.a8
.i16
upload_spc:
wait_ready:
  lda $2140
  cmp #$AA
  bne wait_ready
  lda $2141
  cmp #$BB
  bne wait_ready
  lda #$01
  sta $2141
  lda #<spc_dest
  sta $2142
  lda #>spc_dest
  sta $2143
  lda #$CC
  sta $2140
wait_cc:
  cmp $2140
  bne wait_cc
  ldx #$0000
next_byte:
  lda spc_code,x
  sta $2141
  txa
  sta $2140
wait_byte:
  cmp $2140
  bne wait_byte
  inx
  cpx #spc_code_end - spc_code
  bne next_byte
  stz $2141
  lda #<spc_dest
  sta $2142
  lda #>spc_dest
  sta $2143
  txa
  inc a
  bne kick
  inc a
kick:
  sta $2140
wait_kick:
  cmp $2140
  bne wait_kick
  rts

.segment "RODATA"
spc_dest = $0300
; Timer 0 at a period of 16, then forever: count at $20 into port 0 and main volume left,
; add the timer's output into $21 and show that on port 1.
spc_code:
  .byte $8F, $10, $FA     ; $0300 MOV $FA,#$10
  .byte $8F, $01, $F1     ; $0303 MOV $F1,#$01
  .byte $AB, $20          ; $0306 loop: INC $20
  .byte $E4, $20          ; $0308 MOV A,$20
  .byte $C4, $F4          ; $030A MOV $F4,A
  .byte $8F, $0C, $F2     ; $030C MOV $F2,#$0C
  .byte $C4, $F3          ; $030F MOV $F3,A
  .byte $E4, $FD          ; $0311 MOV A,$FD
  .byte $84, $21          ; $0313 ADC A,$21
  .byte $C4, $21          ; $0315 MOV $21,A
  .byte $C4, $F5          ; $0317 MOV $F5,A
  .byte $2F, $EB          ; $0319 BRA loop
spc_code_end:

snes_header "DROVANE STATE MIX", $20, $03, $02
snes_vectors reset, nmi, irq
