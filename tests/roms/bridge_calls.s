; Calls three routines by JSR, JSL and JSR (a,x) and stores what each left in A.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  stz $0300
  stz $0301
  stz $0302
  stz $0310
  jsr routine        ; $8012
  sta $0300
  jsl routine_long
  sta $0301
  ldx #0
  jsr (table,x)
  sta $0302
  lda #1
  sta $0310
done:
  bra done

routine:
  lda #$42
  rts
routine_long:
  lda #$43
  rtl
routine_ind:
  lda #$44
  rts
table:
  .word routine_ind

nmi:
irq:
  rti

snes_header "DROVANE BRIDGE CALLS", $20
snes_vectors reset, nmi, irq
