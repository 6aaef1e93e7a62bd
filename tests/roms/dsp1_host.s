; A DSP-1 board: hands the firmware two 16-bit words ($4000 and $6000) through DR at $6000,
; waiting on RQM in SR at $7000 before each word, and stores the three words it answers at
; $0100-$0105; $0110 = $A5 marks the end.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  jsr wait_rqm
  stz $6000            ; x = $4000, low byte first
  lda #$40
  sta $6000
  jsr wait_rqm
  stz $6000            ; y = $6000
  lda #$60
  sta $6000
  ldx #$0000
next:
  jsr wait_rqm
  lda $6000
  sta $0100,x
  inx
  lda $6000
  sta $0100,x
  inx
  cpx #6
  bne next
  lda #$A5
  sta $0110
done:
  bra done

wait_rqm:
  lda $7000
  bpl wait_rqm
  rts
vector:
  rti

snes_header "DROVANE DSP1 HOST", $20, $00, $03
snes_vectors reset, vector, vector
