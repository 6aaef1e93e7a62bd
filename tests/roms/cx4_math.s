; Drives a CX4 as a game does: operands into its registers, a program started from ROM, the
; result taken in the IRQ handler the chip raises on halt; then the same program again, polled
; through the status byte with the IRQ masked. The loader needs the chipset sub-type $10 at
; $FFBF and a title whose 21st byte is 0; the test sets both before it boots the image.
.include "header.inc"
.include "native_start.inc"
.p816
.smart

RESULT   = $0200   ; 3 bytes: GPR15 read in the IRQ handler
ROOT     = $0204   ; 3 bytes: GPR14 read after polling
IRQS     = $0208   ; IRQ handler entries
FINISHED = $020A   ; $A5 once both runs are done

.segment "CODE"
reset:
  native_start
  stz IRQS
  stz FINISHED
  stz $7F49          ; program cache base $01:8000
  lda #$80
  sta $7F4A
  lda #$01
  sta $7F4B
  lda #$34           ; GPR0 = $001234
  sta $7F80
  lda #$12
  sta $7F81
  stz $7F82
  lda #$FD           ; GPR1 = -3
  sta $7F83
  lda #$FF
  sta $7F84
  sta $7F85
  stz $7F51          ; IRQ on halt
  stz $7F4D          ; program page 0
  stz $7F4E
  cli
  stz $7F4F          ; start at instruction 0
wait:
  wai
  lda IRQS
  beq wait
  sei
  stz $7F4F          ; again; the handler left the IRQ masked
poll:
  lda $7F5E
  and #$40
  bne poll
  lda $7FAA
  sta ROOT
  lda $7FAB
  sta ROOT+1
  lda $7FAC
  sta ROOT+2
  lda #$A5
  sta FINISHED
idle:
  wai
  bra idle

irq:
  lda $7FAD
  sta RESULT
  lda $7FAE
  sta RESULT+1
  lda $7FAF
  sta RESULT+2
  lda #$01
  sta $7F51          ; acknowledge: the line falls, and no IRQ from the next halt
  inc IRQS
nmi:
  rti

.segment "BANK1"
  .word $6060        ; LD A, GPR0
  .word $9861        ; MUL GPR1
  .word $6002        ; LD A, product bits 0-23
  .word $E06F        ; ST GPR15, A
  .word $7540        ; RDROM $140: square root of 64 << 40
  .word $6008        ; LD A, data ROM latch
  .word $E06E        ; ST GPR14, A
  .word $FC00        ; HALT

snes_header "DROVANE CX4 MATH", $20, $00, $F3
snes_vectors reset, nmi, irq
