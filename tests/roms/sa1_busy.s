; Both processors busy for as long as the machine runs: the SA-1 counts, multiplies, sums and
; copies from ROM, takes a linear timer IRQ and the S-CPU's IRQs and answers each; the S-CPU
; folds the SA-1's counter into a checksum and sends an IRQ every 256 turns of its loop.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

COUNT    = $3400      ; I-RAM, SA-1: loop turns (word)
PRODUCT  = $3402      ; word
SUM      = $3404      ; 5 bytes
S_IRQS_SEEN = $3409   ; IRQs from the S-CPU
TIMER_IRQS  = $340A   ; word
CHECK    = $0200      ; S-CPU work RAM: checksum
TURNS    = $0201
ANSWERS  = $0202      ; word: IRQs from the SA-1

.segment "CODE"
reset:
  native_start
  stz CHECK
  stz TURNS
  ldx #0
  stx ANSWERS
  ldx #.loword(sa1_reset)
  stx $2203
  ldx #.loword(sa1_irq)
  stx $2207
  lda #$80
  sta $2201            ; SIE
  stz $2200
  cli
loop:
  lda COUNT
  eor CHECK
  rol a
  sta CHECK
  inc TURNS
  bne loop
  lda #$81             ; IRQ to the SA-1, message 1
  sta $2200
  bra loop

s_irq:
  pha
  lda #$80
  sta $2202            ; SIC
  rep #$20
  inc ANSWERS
  sep #$20
  pla
  rti
s_nmi:
  rti

sa1_reset:
  clc
  xce
  rep #$10
  sep #$20
  lda #$FF
  sta $222A            ; CIWP
  ldx #$01FF
  txs
  ldx #0
  stx COUNT
  stx TIMER_IRQS
  stz S_IRQS_SEEN
  lda #$02
  sta $2250            ; cumulative sum
  ldx #$0064
  stx $2212            ; HCNT 100
  lda #$81
  sta $2210            ; linear timer, H match
  lda #$C0
  sta $220A            ; CIE: S-CPU IRQ and timer
  cli
sa1_loop:
  rep #$20
  inc COUNT
  lda COUNT
  sta $2251            ; MA
  lda #$1357
  sta $2253            ; MB, runs the sum
  lda $2306
  sta PRODUCT
  sep #$20
  lda COUNT
  and #$3F
  bne sa1_loop
  ; every 64 turns: 16 bytes of ROM to I-RAM $500 + (COUNT high & 7) * 16
  lda #$80
  sta $2230
  ldx #.loword(table)
  stx $2232
  stz $2234
  ldx #16
  stx $2238
  lda COUNT+1
  and #$07
  asl a
  asl a
  asl a
  asl a
  sta $2235
  lda #$05
  sta $2236            ; starts the DMA
  lda #$20
  sta $220B
  bra sa1_loop

sa1_irq:
  pha
  lda $2301
  bit #$80
  beq timer
  lda #$80
  sta $220B            ; CIC: S-CPU IRQ
  inc S_IRQS_SEEN
  lda #$81
  sta $2209            ; answer, message 1
  pla
  rti
timer:
  lda #$40
  sta $220B
  rep #$20
  inc TIMER_IRQS
  sep #$20
  pla
  rti

table:
  .byte $01, $12, $23, $34, $45, $56, $67, $78, $89, $9A, $AB, $BC, $CD, $DE, $EF, $F0

snes_header "DROVANE SA1 BUSY", $20, $03, $35
snes_vectors reset, s_nmi, s_irq
