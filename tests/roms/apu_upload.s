; Uploads a small SPC700 program through the boot ROM's port handshake, starts it, and asks it
; to multiply $34 by $12 over the ports. The product lands at $0011/$0012, then the CPU stops.
.include "header.inc"
.include "apu_boot_upload.inc"
.p816

.segment "CODE"
reset:
  sei
  clc
  xce                ; native mode
  rep #$10
  .i16
  sep #$20
  .a8
  ldx #$01FF
  txs

  apu_boot_upload
  sta $10            ; the command counter starts at the kick value
  lda #$5A
wait_program:        ; the uploaded code has noted port 0 and is listening
  cmp $2141
  bne wait_program

  lda #$34           ; operands on ports 1 and 2, then a new counter on port 0
  sta $2141
  lda #$12
  sta $2142
  lda $10
  inc a
  sta $10
  sta $2140
wait_result:
  cmp $2140
  bne wait_result
  lda $2142
  sta $11
  lda $2143
  sta $12
  stp

vector:
  rti

.segment "RODATA"
spc_dest = $0300
; SPC700 code for $0300: notes port 0, says it is ready on port 1, then waits for port 0 to
; change, multiplies port 1 by port 2, answers the product on ports 2 and 3 and echoes the
; counter on port 0.
spc_code:
  .byte $E4, $F4          ; $0300 MOV A,$F4
  .byte $C4, $20          ; $0302 MOV $20,A
  .byte $8F, $5A, $F5     ; $0304 MOV $F5,#$5A: ready for commands
  .byte $E4, $F4          ; $0307 wait: MOV A,$F4
  .byte $64, $20          ; $0309 CMP A,$20
  .byte $F0, $FA          ; $030B BEQ wait
  .byte $C4, $20          ; $030D MOV $20,A
  .byte $EB, $F5          ; $030F MOV Y,$F5
  .byte $E4, $F6          ; $0311 MOV A,$F6
  .byte $CF               ; $0313 MUL YA
  .byte $C4, $F6          ; $0314 MOV $F6,A
  .byte $CB, $F7          ; $0316 MOV $F7,Y
  .byte $E4, $20          ; $0318 MOV A,$20
  .byte $C4, $F4          ; $031A MOV $F4,A
  .byte $2F, $E9          ; $031C BRA wait
spc_code_end:

snes_header "DROVANE APU UPLOAD", $20
snes_vectors reset, vector, vector
