; Interrupts between the two processors: the S-CPU starts the SA-1 and sends it an IRQ and an
; NMI with messages; the SA-1 answers each IRQ with one to the S-CPU, the second through SIV.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

SA1_STARTED = $3400   ; I-RAM, written by the SA-1
SA1_IRQ_CFR = $3401
SA1_IRQS    = $3402
SA1_NMI_CFR = $3403
SA1_NMIS    = $3404
S_SFR       = $0200   ; S-CPU work RAM
S_IRQS      = $0201
S_ALT_IRQS  = $0202
S_DONE      = $0203
S_ALT_SFR   = $0204

.segment "CODE"
reset:
  native_start
  stz S_IRQS
  stz S_ALT_IRQS
  stz S_DONE
  ldx #.loword(sa1_reset)
  stx $2203            ; CRV
  ldx #.loword(sa1_nmi)
  stx $2205            ; CNV
  ldx #.loword(sa1_irq)
  stx $2207            ; CIV
  lda #$80
  sta $2201            ; SIE: the SA-1's IRQs reach the S-CPU
  stz $2200            ; CCNT: the SA-1 leaves reset
wait_start:
  lda SA1_STARTED
  cmp #$11
  bne wait_start
  cli
  lda #$85             ; IRQ to the SA-1, message 5
  sta $2200
wait_irq:
  lda S_IRQS
  beq wait_irq
  lda #$16             ; NMI to the SA-1, message 6
  sta $2200
wait_nmi:
  lda SA1_NMIS
  beq wait_nmi
  lda #$87             ; a second IRQ, message 7
  sta $2200
wait_alt:
  lda S_ALT_IRQS
  beq wait_alt
  lda #$A5
  sta S_DONE
idle:
  bra idle

s_irq:
  pha
  lda $2300            ; SFR
  sta S_SFR
  lda #$80
  sta $2202            ; SIC
  inc S_IRQS
  pla
  rti
s_irq_alt:
  pha
  lda $2300
  sta S_ALT_SFR
  lda #$80
  sta $2202
  inc S_ALT_IRQS
  pla
  rti
s_nmi:
  rti

; The SA-1's side.
sa1_reset:
  clc
  xce
  rep #$10
  sep #$20
  lda #$FF
  sta $222A            ; CIWP: the SA-1 may write I-RAM
  ldx #$01FF
  txs
  stz SA1_IRQS
  stz SA1_NMIS
  ldx #.loword(s_irq_alt)
  stx $220E            ; SIV
  lda #$90
  sta $220A            ; CIE: IRQ and NMI from the S-CPU
  lda #$11
  sta SA1_STARTED
  cli
sa1_idle:
  wai
  bra sa1_idle

sa1_irq:
  pha
  lda $2301            ; CFR
  sta SA1_IRQ_CFR
  lda #$80
  sta $220B            ; CIC
  inc SA1_IRQS
  lda SA1_IRQS
  cmp #2
  beq second
  lda #$83             ; IRQ to the S-CPU, message 3
  sta $2209
  pla
  rti
second:
  lda #$C4             ; IRQ to the S-CPU through SIV, message 4
  sta $2209
  pla
  rti

sa1_nmi:
  pha
  lda $2301
  sta SA1_NMI_CFR
  lda #$10
  sta $220B
  inc SA1_NMIS
  pla
  rti

snes_header "DROVANE SA1 IRQ", $20, $03, $35
snes_vectors reset, s_nmi, s_irq
