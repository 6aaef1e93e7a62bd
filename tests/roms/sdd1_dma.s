; An S-DD1 board (found by its title): one general DMA on channel 3 decompresses the stream the
; test places at ROM offset $10000 ($C1:0000 through the first bank window) into $7E:2000.
; $0100 keeps $4801 after the transfer; $0101 = $A5 marks the end.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start
  ldx #$2000
  stx $2181            ; WRAM port at $7E:2000
  stz $2183
  stz $4330            ; A to B, one register
  lda #$80
  sta $4331            ; $2180
  ldx #$0000
  stx $4332
  lda #$C1
  sta $4334
  ldx #1000
  stx $4335
  lda #$08
  sta $4800            ; channel 3 may be decompressed
  sta $4801            ; and is armed
  sta $420B
  lda $4801
  sta $0100
  lda #$A5
  sta $0101
done:
  bra done
vector:
  rti

snes_header "STAR OCEAN DROVANE", $20
snes_vectors reset, vector, vector
