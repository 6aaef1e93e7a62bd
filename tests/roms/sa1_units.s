; The SA-1's units, run by its own program: multiply, divide and cumulative sum; DMA from ROM to
; I-RAM and from I-RAM to BW-RAM under the write protection; character conversion type 2 from
; the bitmap register file and type 1 read by the S-CPU; the H/V and linear timers. The S-CPU
; checks the I-RAM and BW-RAM write protection and reads through the super MMC's banks.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

; I-RAM, written by the SA-1
MUL      = $3400      ; 4 bytes
DIV      = $3404      ; 4 bytes: quotient, remainder
SUM      = $3408      ; 5 bytes, then OF at $340D
DMA_CFR  = $340E
CONV_UP  = $3410      ; $22 once conversion type 1 is ready
SA1_DONE = $3411      ; $A5 at the end
TCUR     = $3414      ; HCR, VCR as the timer IRQ latched them
TCOUNT   = $3418
T_HV     = $3420      ; 4 bytes
T_LINEAR = $3424      ; 4 bytes
; I-RAM page 6, the only one the S-CPU may write
S_PAGE6  = $3600
CONV_READ = $3610     ; $33 once the S-CPU has read the converted tile
; S-CPU work RAM
CONV_OUT = $0300      ; 32 bytes
RAW_AFTER = $0320
SFR_AFTER = $0321
MMC_OUT  = $0330      ; 5 bytes
S_DONE   = $0340

.segment "CODE"
reset:
  native_start
  lda #$40
  sta $2229            ; SIWP: page 6 only
  lda #$AA
  sta S_PAGE6          ; lands
  lda #$BB
  sta $37F0            ; dropped
  stz $2228            ; BWPA 0: the first 256 bytes are protected
  lda #$77
  sta f:$400010        ; dropped
  lda #$78
  sta f:$400110        ; lands
  lda #$80
  sta $2226            ; SBWE
  lda #$79
  sta f:$400011        ; lands
  stz $2226
  ldx #.loword(sa1_reset)
  stx $2203
  ldx #.loword(sa1_irq)
  stx $2207
  stz $2200            ; the SA-1 leaves reset
wait_conv:
  lda CONV_UP
  cmp #$22
  bne wait_conv
  ldx #0
conv_read:
  lda f:$401000,x      ; BW-RAM, served by the conversion
  sta CONV_OUT,x
  inx
  cpx #32
  bne conv_read
  lda #$81
  sta $2231            ; CDMA: conversion end
  lda f:$401000
  sta RAW_AFTER
  lda $2300
  sta SFR_AFTER
  lda #$33
  sta CONV_READ
  ; the super MMC
  lda f:$C80000
  sta MMC_OUT
  lda #$02
  sta $2223            ; FXB: 1 MiB bank 2
  lda f:$F80000
  sta MMC_OUT+1
  lda #$03
  sta $2221            ; DXB: bank 3 without its own-bank bit
  lda f:$308000
  sta MMC_OUT+2
  lda #$83
  sta $2221            ; DXB: bank 3
  lda f:$308000
  sta MMC_OUT+3
  lda #$81
  sta $2222            ; EXB: bank 1
  lda f:$888000
  sta MMC_OUT+4
wait_done:
  lda SA1_DONE
  cmp #$A5
  bne wait_done
  lda #$A5
  sta S_DONE
idle:
  bra idle

s_vector:
  rti

; The SA-1's side.
sa1_reset:
  clc
  xce
  rep #$10
  sep #$20
  lda #$FF
  sta $222A            ; CIWP
  ldx #$01FF
  txs

  ; arithmetic
  stz $2250            ; multiply
  ldx #$FFFD           ; -3
  stx $2251
  ldx #$0100
  stx $2253            ; MB; the high byte runs it
  ldx $2306
  stx MUL
  ldx $2308
  stx MUL+2
  lda #$01
  sta $2250            ; divide
  ldx #$FFF9           ; -7
  stx $2251
  ldx #2
  stx $2253
  ldx $2306
  stx DIV
  ldx $2308
  stx DIV+2
  lda #$02
  sta $2250            ; cumulative sum, MR cleared
  ldx #$4000
  stx $2251
  stx $2253
  ldx #$7FFF
  stx $2251
  stx $2253
  ldx $2306
  stx SUM
  ldx $2308
  stx SUM+2
  lda $230A
  sta SUM+4
  lda $230B
  sta SUM+5

  ; DMA: ROM to I-RAM $500
  lda #$80
  sta $2230            ; DCNT: on, ROM to I-RAM
  ldx #.loword(dma_data)
  stx $2232
  lda #^dma_data
  sta $2234
  ldx #16
  stx $2238            ; DTC
  ldx #$0500
  stx $2235            ; DDA; the middle byte starts it
  lda $2301
  sta DMA_CFR
  lda #$20
  sta $220B            ; CIC: DMA end
  ; I-RAM $500 to BW-RAM 0: protected, dropped
  lda #$86
  sta $2230            ; on, I-RAM to BW-RAM
  ldx #$0500
  stx $2232
  stz $2234
  ldx #16
  stx $2238
  ldx #$0000
  stx $2235
  stz $2237            ; the high byte starts it
  ; again to BW-RAM $20 with CBWE
  lda #$80
  sta $2227
  ldx #$0500
  stx $2232
  ldx #16
  stx $2238
  ldx #$0020
  stx $2235
  stz $2237

  ; character conversion type 2: two rows of 2 bpp pixels to I-RAM $680
  lda #$A0
  sta $2230            ; on, conversion, type 2
  lda #$02
  sta $2231            ; CDMA: 2 bpp, one tile a line
  ldx #$0680
  stx $2235
  ldx #0
brf_loop:
  lda brf_data,x
  sta $2240,x
  inx
  cpx #16
  bne brf_loop

  ; the picture for type 1 into BW-RAM $1000
  lda #$84
  sta $2230            ; on, ROM to BW-RAM
  ldx #.loword(bitmap)
  stx $2232
  lda #^bitmap
  sta $2234
  ldx #32
  stx $2238
  ldx #$1000
  stx $2235
  stz $2237
  ; character conversion type 1: 4 bpp from BW-RAM $1000 to I-RAM $700
  lda #$B0
  sta $2230            ; on, conversion, type 1
  lda #$01
  sta $2231            ; 4 bpp, one tile a line
  ldx #$1000
  stx $2232
  stz $2234
  ldx #$0700
  stx $2235            ; starts serving the S-CPU's reads
  lda #$22
  sta CONV_UP
wait_read:
  lda CONV_READ
  cmp #$33
  bne wait_read
  stz $2230

  ; H/V timer: H 16 (64 master cycles), line 5
  ldx #$0010
  stx $2212
  ldx #$0005
  stx $2214
  stz TCOUNT
  stz $2211            ; CTR
  lda #$03
  sta $2210            ; TMC: H and V
  lda #$40
  sta $220A            ; CIE: timer
  cli
  wai
  sei
  ldx TCUR
  stx T_HV
  ldx TCUR+2
  stx T_HV+2
  ; linear timer: H 448, a position H/V lines never reach
  ldx #$01C0
  stx $2212
  lda #$81
  sta $2210            ; linear, H only
  lda #$40
  sta $220B
  stz $2211
  cli
  wai
  sei
  ldx TCUR
  stx T_LINEAR
  ldx TCUR+2
  stx T_LINEAR+2
  stz $2210
  lda #$A5
  sta SA1_DONE
sa1_idle:
  bra sa1_idle

sa1_irq:
  pha
  lda $2302            ; latches HCR and VCR
  sta TCUR
  lda $2303
  sta TCUR+1
  lda $2304
  sta TCUR+2
  lda $2305
  sta TCUR+3
  lda #$40
  sta $220B
  inc TCOUNT
  pla
  rti

dma_data:
  .byte $10, $21, $32, $43, $54, $65, $76, $87, $98, $A9, $BA, $CB, $DC, $ED, $FE, $0F
brf_data:
  .byte 0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2, 3, 3, 0, 0
bitmap:                ; 8 rows of 8 4-bit pixels, two a byte, pixel 0 in the low nibble
  .byte $10, $32, $54, $76, $98, $BA, $DC, $FE
  .byte $FF, $00, $F0, $0F, $12, $34, $56, $78
  .byte $11, $11, $11, $11, $EE, $EE, $EE, $EE
  .byte $80, $40, $20, $10, $01, $02, $04, $08

snes_header "DROVANE SA1 UNITS", $20, $03, $35
snes_vectors reset, s_vector, s_vector
