; A scene for the state dump: sets PPU registers, a word of VRAM and CGRAM, a DMA channel's
; registers (never started), writes an APU port and, every frame, BG1's horizontal scroll and a
; frame count in work RAM.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

FRAMES = $0300     ; byte: frames seen

.segment "CODE"
reset:
  native_start
  stz $4200          ; no NMI, no IRQ, no auto-joypad
  lda #$01
  sta $2105          ; BGMODE 1
  lda #$20
  sta $2107          ; BG1SC
  lda #$80
  sta $211B
  lda #$FF
  sta $211B          ; M7A = -128
  lda #$11
  sta $212C          ; TM: BG1 and OBJ
  lda #$80
  sta $2115          ; VMAIN: step after the high byte
  ldx #$1234
  stx $2116
  lda #$EF
  sta $2118
  lda #$BE
  sta $2119          ; VRAM word $1234 = $BEEF
  lda #$05
  sta $2121
  lda #$34
  sta $2122
  lda #$12
  sta $2122          ; CGRAM word 5 = $1234
  lda #$01
  sta $4330          ; channel 3: mode 1
  lda #$18
  sta $4331
  ldx #$5678
  stx $4332
  lda #$7E
  sta $4334
  ldx #$0100
  stx $4335
  lda #$AA
  sta $2140          ; one APU port write
  stz FRAMES
frame:
  lda $4212
  bmi frame          ; until the vertical blank ends
wait_in:
  lda $4212
  bpl wait_in        ; until the next one begins
  inc FRAMES
  lda FRAMES
  sta $210D
  stz $210D          ; BG1HOFS = frame count
  bra frame
nmi:
irq:
  rti

snes_header "DROVANE DUMP SCENE", $20
snes_vectors reset, nmi, irq
