; Reads the pads serially (both data lines of port 2, with its select line high and then low),
; then through the auto-joypad registers, and marks the end.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

SER1  = $0210      ; word: port 1 line 1, first bit in bit 15
SER2  = $0212      ; port 2 line 1, select high
SER2B = $0214      ; port 2 line 2, select high
SER2C = $0216      ; port 2 line 1, select low
SER2D = $0218      ; port 2 line 2, select low
AUTO  = $0220      ; $4218-$421F as read after the auto-joypad read
DONE  = $0230
TMP   = $0232

.segment "CODE"
reset:
  native_start
  stz $4200
  lda #$C0
  sta $4201          ; both select lines high
  jsr strobe
  ldx #16
serial_high:
  lda $4016
  lsr a
  rol SER1
  rol SER1+1
  lda $4017
  sta TMP
  lsr a
  rol SER2
  rol SER2+1
  lda TMP
  lsr a
  lsr a
  rol SER2B
  rol SER2B+1
  dex
  bne serial_high

  lda #$40
  sta $4201          ; port 2 select line low
  jsr strobe
  ldx #16
serial_low:
  lda $4017
  sta TMP
  lsr a
  rol SER2C
  rol SER2C+1
  lda TMP
  lsr a
  lsr a
  rol SER2D
  rol SER2D+1
  dex
  bne serial_low

  lda #$C0
  sta $4201
  lda #$01
  sta $4200          ; auto-joypad on
wait_out:
  lda $4212
  bmi wait_out
wait_in:
  lda $4212
  bpl wait_in        ; vertical blank: the auto read has started
wait_busy:
  lda $4212
  lsr a
  bcs wait_busy      ; until it is done
  ldx #0
copy:
  lda $4218,x
  sta AUTO,x
  inx
  cpx #8
  bne copy
  lda #$A5
  sta DONE
forever:
  bra forever

strobe:
  lda #$01
  sta $4016
  stz $4016
  rts

nmi:
irq:
  rti

snes_header "DROVANE MACHINE PADS", $20
snes_vectors reset, nmi, irq
