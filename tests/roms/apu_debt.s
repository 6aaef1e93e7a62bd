; Keeps the CPU and the audio unit talking: after uploading a program that counts its own loop
; turns and timer 0's ticks (with the echo buffer writing), the CPU does a stretch of work-RAM
; writes, sends a new command on port 0, waits for the echo and logs what the three other ports
; show at $1000 onwards. What it logs depends on the exact APU cycle each port access meets.
.include "header.inc"
.include "native_start.inc"
.include "apu_boot_upload.inc"
.p816
.a8
.i16

.segment "CODE"
reset:
  native_start
  apu_boot_upload
  sta $10            ; the command counter starts at the kick value
  lda #$5A           ; the program is ready
wait_program:
  cmp $2141
  bne wait_program
  ldx #$0000
  stx $12            ; the log's write index

command:
  ldy #$0040
busy:                ; a guest write each turn
  lda $20
  clc
  adc #$03
  sta $20
  dey
  bne busy
  lda $10
  inc a
  sta $10
  sta $2140
wait_echo:
  cmp $2140
  bne wait_echo
  ldx $12
  lda $2141
  sta $1000,x
  lda $2142
  sta $1001,x
  lda $2143
  sta $1002,x
  inx
  inx
  inx
  cpx #$0C00
  bcc keep
  ldx #$0000
keep:
  stx $12
  bra command

vector:
  rti

.segment "RODATA"
spc_dest = $0300
spc_code:
  .byte $8F, $01, $F1     ; $0300 MOV $F1,#$01: timer 0 on
  .byte $8F, $10, $FA     ; $0303 MOV $FA,#$10: a tick every 2048 cycles
  .byte $8F, $6D, $F2     ; $0306 ESA $40: the echo buffer at $4000
  .byte $8F, $40, $F3
  .byte $8F, $7D, $F2     ; $030C EDL 1
  .byte $8F, $01, $F3
  .byte $8F, $6C, $F2     ; $0312 FLG 0: echo writes on
  .byte $8F, $00, $F3
  .byte $E4, $F4          ; $0318 MOV A,$F4
  .byte $C4, $20          ; $031A MOV $20,A
  .byte $8F, $5A, $F5     ; $031C MOV $F5,#$5A: ready
  .byte $E4, $FD          ; $031F loop: MOV A,$FD
  .byte $60               ; $0321 CLRC
  .byte $84, $21          ; $0322 ADC A,$21
  .byte $C4, $21          ; $0324 MOV $21,A: timer ticks in all
  .byte $AB, $23          ; $0326 INC $23: loop turns
  .byte $E4, $F4          ; $0328 MOV A,$F4
  .byte $64, $20          ; $032A CMP A,$20
  .byte $F0, $F1          ; $032C BEQ loop
  .byte $C4, $20          ; $032E MOV $20,A
  .byte $FA, $21, $F5     ; $0330 MOV $F5,$21
  .byte $FA, $23, $F6     ; $0333 MOV $F6,$23
  .byte $AB, $22          ; $0336 INC $22: commands
  .byte $FA, $22, $F7     ; $0338 MOV $F7,$22
  .byte $E4, $20          ; $033B MOV A,$20
  .byte $C4, $F4          ; $033D MOV $F4,A: the echo
  .byte $2F, $DE          ; $033F BRA loop
spc_code_end:

snes_header "DROVANE APU DEBT", $20
snes_vectors reset, vector, vector
