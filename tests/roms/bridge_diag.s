; rom: hirom
; Material for the run loop's traces: an XCE, a direct-page change and back, a routine run from
; low work RAM, a COP, code at $C2:FC40 (the mirror of $00:FC40 in this 128 KiB image), and a
; wait on a flag for a bounce owner.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

.segment "CODE"
reset:
  native_start       ; its XCE is at $00:8002
  rep #$20
  lda #$0300
  tcd
  lda #$0000
  tcd
  sep #$20
  lda #$60           ; RTS at $00:0400
  sta $0400
  jsr $0400
  cop $00
  .byte $5C          ; JML $C2:FC40
  .faraddr $C2FC40
back:
  lda #1
  sta $0310
spin:
  bra spin
poll:
  lda a:$0320        ; a bounce owner's wait: LDA absolute, BNE back
  bne poll
  rts
nmi:
irq:
  rti
  .res $7C40 - (* - reset), $EA
watched:             ; $00:FC40, also $C2:FC40
  nop
  nop
  .byte $5C          ; JML back
  .faraddr back

snes_header "DROVANE BRIDGE DIAG", $31
snes_vectors reset, nmi, irq
