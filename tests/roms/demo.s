; The program's own demo, shown when no game is given: the title "drovane" in beads whose colour
; cycles and flashes on the beat, waving by an HDMA table of scrolls over a sky drawn by HDMA
; into the fixed colour, eight orbs on a figure eight, a star the d-pad moves, and a looping tune
; on three voices of the audio unit with echo. A, B, X, Y, L and R ring a bell note and light the
; prompt in their colour, Start stops the orbs, Select changes the sky.
;
; Memory: direct page variables below; the sprite table's shadow at $0400. VRAM words: BG1 tiles
; $0000, BG1 map $0800, BG2 tiles (the font) $1000, BG2 map $1800, sprite tiles $4000.
.include "header.inc"
.include "native_start.inc"
.include "apu_boot_upload.inc"
.include "spc700.inc"
.p816
.smart
.linecont +

OAM = $0400        ; 544 bytes: 128 sprites of 4 bytes, then 32 bytes of size and X bit 8

BG1_MAP  = $0800
FONT     = $1000
BG2_MAP  = $1800
OBJ      = $4000
TITLE_ROW  = 5     ; tile rows of the title and the text lines
INTRO_ROW1 = 11
INTRO_ROW2 = 13
PROMPT_ROW = 21
STATUS_ROW = 23

ATTR_TEXT   = $00  ; BG2 map entry high bytes: palettes 0, 1 and 2
ATTR_PROMPT = $04
ATTR_STATUS = $08

ORBS = 8

WHITE = $7FFF
; Colours are 5 bits each of red, green and blue.
.macro rgb r, g, b
  .word (r) | (g) << 5 | (b) << 10
.endmacro

; Sets `sine` to amp * sin(2 pi i / 128), from Bhaskara's approximation of the half wave (within
; a fraction of a percent): sin(pi p) ~ 16 p (1 - p) / (5 - 4 p (1 - p)).
.macro sine_of i, amp
  sine_q .set ((i) & 63) * (64 - ((i) & 63))
  sine .set (1 - 2 * (((i) & 127) >= 64)) * (amp) * 16 * sine_q / (20480 - 4 * sine_q)
.endmacro

; Note numbers: octave * 12 + semitone, so A4 (440 Hz) is 57. 0 is never played.
.repeat 8, o
  .ident(.sprintf("C%d", o))  = o * 12 + 0
  .ident(.sprintf("Cs%d", o)) = o * 12 + 1
  .ident(.sprintf("D%d", o))  = o * 12 + 2
  .ident(.sprintf("Ds%d", o)) = o * 12 + 3
  .ident(.sprintf("E%d", o))  = o * 12 + 4
  .ident(.sprintf("F%d", o))  = o * 12 + 5
  .ident(.sprintf("Fs%d", o)) = o * 12 + 6
  .ident(.sprintf("G%d", o))  = o * 12 + 7
  .ident(.sprintf("Gs%d", o)) = o * 12 + 8
  .ident(.sprintf("A%d", o))  = o * 12 + 9
  .ident(.sprintf("As%d", o)) = o * 12 + 10
  .ident(.sprintf("B%d", o))  = o * 12 + 11
.endrepeat
__ = 0             ; in the tune: the voice keeps sounding

.segment "ZEROPAGE"
nmi_ready:   .res 1   ; the vertical blank's work is done; the next frame may be prepared
work_done:   .res 1   ; the frame is prepared; the next vertical blank may show it
frame:       .res 2
pad:         .res 2   ; pad 1 as the automatic read leaves it in $4218
pad_new:     .res 2   ; buttons that went down this frame
star_x:      .res 1
star_y:      .res 1
orb_time:    .res 2
paused:      .res 1
pulse:       .res 1   ; frames the title stays lit after a beat
beat_seen:   .res 1   ; the tune's step as last read from the audio unit
apu_cmd:     .res 1   ; count of bell notes asked for, on APU port 0
sky:         .res 2   ; which sky: 0, 6 or 12 (an offset into sky_tables)
flash:       .res 1   ; frames the prompt keeps a button's colour
flash_color: .res 2
put_attr:    .res 1
tmp:         .res 2
tmp2:        .res 2
; What the next vertical blank writes.
text_line:   .res 2   ; a status line for the map, 0 for none
col_base:    .res 2   ; the title's three colours
col_light:   .res 2
col_dark:    .res 2
prompt_col:  .res 2
sky_ptrs:    .res 6   ; the sky's red, green and blue HDMA tables
wave_ptr:    .res 2   ; where the title's scroll table starts this frame

.segment "CODE"
reset:
  native_start
  .a8
  .i16
  lda #$80
  sta $2100          ; forced blank while the picture is built
  stz $4200
  ldx #0
clear_dp:            ; start from known values, as power-on leaves work RAM undefined
  stz $00,x
  inx
  cpx #$0100
  bne clear_dp

  jsr init_registers
  jsr clear_vram
  jsr load_graphics
  jsr load_palettes
  jsr init_sprites
  lda #24
  sta star_x
  lda #150
  sta star_y
  lda #$FF
  sta beat_seen

  ; The audio program. The count the handshake leaves on port 0 is where bell requests start.
  apu_boot_upload
  sta apu_cmd

  jsr prepare_hdma
  jsr init_hdma
  lda #$81
  sta $4200          ; NMI at each vertical blank, pads read automatically

; Prepare a frame, then wait for the vertical blank that shows it.
main_loop:
  jsr read_pad
  jsr move_star
  jsr buttons
  jsr follow_tune
  jsr move_orbs
  jsr colours
  jsr prepare_hdma
  rep #$20
  inc frame
  sep #$20
  lda #1
  sta work_done
wait_blank:
  wai
  lda nmi_ready
  beq wait_blank
  stz nmi_ready
  bra main_loop

; In the vertical blank: the sprite table, the colours, the HDMA tables and any status line.
; A frame the main program did not finish in time is skipped.
nmi:
  rep #$30
  pha
  phx
  phy
  sep #$20
  .a8
  .i16
  lda $4210          ; acknowledge the NMI
  lda work_done
  beq nmi_done
  stz work_done

  ldx #0
  stx $2102          ; sprite table address 0
  stz $4370          ; one register
  lda #$04
  sta $4371          ; $2104
  ldx #OAM
  stx $4372
  stz $4374
  ldx #544
  stx $4375
  lda #$80
  sta $420B

  lda #1
  sta $2121          ; colours 1-3: the title's beads
  lda col_base
  sta $2122
  lda col_base+1
  sta $2122
  lda col_light
  sta $2122
  lda col_light+1
  sta $2122
  lda col_dark
  sta $2122
  lda col_dark+1
  sta $2122
  lda #37
  sta $2121          ; the prompt's letters
  lda prompt_col
  sta $2122
  lda prompt_col+1
  sta $2122

  jsr hdma_tables
  ldx text_line
  beq no_text
  lda #ATTR_STATUS
  sta put_attr
  ldy #BG2_MAP + STATUS_ROW * 32
  jsr put_text
  ldx #0
  stx text_line
no_text:
  lda #$0F
  sta $2100          ; full brightness; the first blank after start-up ends the forced blank
  lda #1
  sta nmi_ready
nmi_done:
  rep #$30
  ply
  plx
  pla
  rti

irq:
  rti

; ---------------------------------------------------------------------------------------------
; Start-up.

  .a8
  .i16
init_registers:
  ldx #0
@next:
  ldy ppu_init,x     ; register address, 0 at the end
  beq @done
  lda ppu_init+2,x
  sta a:$0000,y
  inx
  inx
  inx
  bra @next
@done:
  rts

clear_vram:
  ldx #0
  stx $2116
  lda #$09
  sta $4370          ; fixed source, two registers
  lda #$18
  sta $4371          ; $2118/$2119
  ldx #zero
  stx $4372
  stz $4374
  ldx #0
  stx $4375          ; 0 counts as 65536 bytes: all of VRAM
  lda #$80
  sta $420B
  rts

; X = source in bank 0, Y = bytes; the VRAM address is set.
dma_vram:
  stx $4372
  sty $4375
  stz $4374
  lda #$01
  sta $4370          ; two registers
  lda #$18
  sta $4371          ; $2118/$2119
  lda #$80
  sta $420B
  rts

; A = first colour, X = source in bank 0, Y = bytes.
dma_cgram:
  sta $2121
  stx $4372
  sty $4375
  stz $4374
  stz $4370          ; one register
  lda #$22
  sta $4371          ; $2122
  lda #$80
  sta $420B
  rts

; X = 32 tile numbers, Y = VRAM word address; put_attr is each entry's high byte.
put_text:
  sty $2116
  ldy #32
@char:
  lda a:$0000,x
  sta $2118
  lda put_attr
  sta $2119
  inx
  dey
  bne @char
  rts

load_graphics:
  ldx #0
  stx $2116
  ldx #dot_tiles
  ldy #dot_tiles_end - dot_tiles
  jsr dma_vram
  ldx #BG1_MAP + TITLE_ROW * 32
  stx $2116
  ldx #title_map
  ldy #title_map_end - title_map
  jsr dma_vram
  ldx #OBJ
  stx $2116
  ldx #sprite_row0
  ldy #sprite_row1 - sprite_row0
  jsr dma_vram
  ldx #OBJ + 16 * 16 ; the second row of tiles: 16-pixel sprites take tiles n, n+1, n+16, n+17
  stx $2116
  ldx #sprite_row1
  ldy #sprite_row1_end - sprite_row1
  jsr dma_vram
  jsr load_font

  lda #ATTR_TEXT
  sta put_attr
  ldx #text_intro1
  ldy #BG2_MAP + INTRO_ROW1 * 32
  jsr put_text
  ldx #text_intro2
  ldy #BG2_MAP + INTRO_ROW2 * 32
  jsr put_text
  lda #ATTR_PROMPT
  sta put_attr
  ldx #text_prompt
  ldy #BG2_MAP + PROMPT_ROW * 32
  jsr put_text
  lda #ATTR_STATUS
  sta put_attr
  ldx #text_help
  ldy #BG2_MAP + STATUS_ROW * 32
  jsr put_text
  rts

; The font is one bit a pixel; each letter becomes colour 1 and its shadow, one pixel down and
; right, colour 2.
load_font:
  ldx #FONT
  stx $2116
  ldx #0
@glyph:
  stz tmp            ; the row above the letter: empty
  ldy #8
@row:
  lda font,x
  sta $2118          ; plane 0: the letter
  eor #$FF
  sta tmp2
  lda tmp
  lsr a              ; the row above, one pixel right, where the letter is not
  and tmp2
  sta $2119          ; plane 1: the shadow
  lda font,x
  sta tmp
  inx
  dey
  bne @row
  cpx #font_end - font
  bne @glyph
  rts

load_palettes:
  stz $2121
  lda #$08
  sta $4370          ; fixed source, one register
  lda #$22
  sta $4371
  ldx #zero
  stx $4372
  stz $4374
  ldx #512
  stx $4375
  lda #$80
  sta $420B          ; every colour black first
  lda #0
  ldx #bg_palette
  ldy #bg_palette_end - bg_palette
  jsr dma_cgram
  lda #128
  ldx #obj_palette
  ldy #obj_palette_end - obj_palette
  jsr dma_cgram
  rts

; Every sprite off screen (Y 240), small; then the star (sprite 0, large) and the orbs.
init_sprites:
  ldx #0
@hide:
  stz OAM,x
  lda #240
  sta OAM+1,x
  stz OAM+2,x
  stz OAM+3,x
  inx
  inx
  inx
  inx
  cpx #512
  bne @hide
@high:
  stz OAM,x
  inx
  cpx #544
  bne @high
  lda #$02
  sta OAM+512        ; sprite 0 large
  stz OAM+2          ; the star: tile 0
  lda #$32
  sta OAM+3          ; priority 3, palette 1
  ldx #0
  ldy #0
@orb:
  lda #2
  sta OAM+6,x        ; the orb tile
  lda orb_attr,y
  sta OAM+7,x
  inx
  inx
  inx
  inx
  iny
  cpy #ORBS
  bne @orb
  rts

; Channels 0-2 write the fixed colour's red, green and blue for every band of the sky, channel 3
; BG1's horizontal scroll for every line.
init_hdma:
  stz $4300          ; one register
  stz $4310
  stz $4320
  lda #$02
  sta $4330          ; one register written twice
  lda #$32
  sta $4301          ; COLDATA
  sta $4311
  sta $4321
  lda #$0D
  sta $4331          ; BG1HOFS
  stz $4304          ; tables in bank 0
  stz $4314
  stz $4324
  stz $4334
  jsr hdma_tables
  lda #$0F
  sta $420C
  rts

hdma_tables:
  ldx sky_ptrs
  stx $4302
  ldx sky_ptrs+2
  stx $4312
  ldx sky_ptrs+4
  stx $4322
  ldx wave_ptr
  stx $4332
  rts

; ---------------------------------------------------------------------------------------------
; The frame's work.

read_pad:
@busy:
  lda $4212
  lsr a
  bcs @busy          ; the automatic read is still going
  rep #$20
  lda pad
  eor #$FFFF
  sta tmp            ; what was up last frame
  lda $4218
  sta pad
  and tmp
  sta pad_new
  sep #$20
  rts

; The d-pad moves the star two pixels a frame, within the screen.
move_star:
  lda pad+1
  and #$08           ; up
  beq @down
  lda star_y
  cmp #2
  bcc @down
  dec star_y
  dec star_y
@down:
  lda pad+1
  and #$04
  beq @left
  lda star_y
  cmp #224 - 16 - 1
  bcs @left
  inc star_y
  inc star_y
@left:
  lda pad+1
  and #$02
  beq @right
  lda star_x
  cmp #2
  bcc @right
  dec star_x
  dec star_x
@right:
  lda pad+1
  and #$01
  beq @place
  lda star_x
  cmp #256 - 16 - 1
  bcs @place
  inc star_x
  inc star_x
@place:
  lda star_x
  sta OAM
  lda star_y
  sta OAM+1
  rts

BTN_START  = 6 * 2   ; places in the button tables
BTN_SELECT = 7 * 2

buttons:
  ldx #0
@next:
  rep #$20
  lda pad_new
  and button_masks,x
  sep #$20
  beq @up
  jsr press
@up:
  inx
  inx
  cpx #8 * 2
  bne @next
  rts

; X = the button's place in the tables.
press:
  rep #$20
  lda button_texts,x
  sta text_line
  lda button_colors,x
  sta flash_color
  sep #$20
  lda #30
  sta flash
  lda button_notes,x
  beq @no_note
  sta $2141          ; the note, then a new count on port 0 to ring it
  inc apu_cmd
  lda apu_cmd
  sta $2140
@no_note:
  cpx #BTN_START
  bne @not_start
  lda paused
  eor #1
  sta paused
  ldy #text_start_go
  lda paused
  beq @start_text
  ldy #text_start_stop
@start_text:
  sty text_line
@not_start:
  cpx #BTN_SELECT
  bne @done
  rep #$20
  lda sky
  clc
  adc #6
  cmp #3 * 6
  bcc @sky
  lda #0
@sky:
  sta sky
  sep #$20
@done:
  rts

; The audio program reports the tune's step on port 1; every other step is a beat.
follow_tune:
  lda $2141
  cmp beat_seen
  beq @fade
  sta beat_seen
  and #$01
  bne @fade
  lda #6
  sta pulse
  rts
@fade:
  lda pulse
  beq @done
  dec pulse
@done:
  rts

; The orbs follow one another around a figure eight: x = sin t, y = sin 2t.
move_orbs:
  lda paused
  bne @still
  rep #$20
  inc orb_time
  sep #$20
@still:
  rep #$20
  ldx #0             ; the orb's offset in the sprite table, less the star's 4
@orb:
  txa
  asl a
  asl a              ; orbs 16 steps apart
  clc
  adc orb_time
  and #$007F
  tay
  asl a
  and #$007F
  sta tmp            ; the y phase runs twice as fast
  lda sin_x,y
  and #$00FF
  clc
  adc #124
  and #$00FF
  sta tmp2
  ldy tmp
  lda sin_y,y
  clc
  adc #140
  xba
  and #$FF00
  ora tmp2
  sta OAM+4,x        ; x and y together
  inx
  inx
  inx
  inx
  cpx #ORBS * 4
  bne @orb
  sep #$20
  rts

; The title's hue moves every four frames; on a beat it lights up for a few frames. The prompt
; breathes in grey, or shows the colour of the button last pressed.
colours:
  rep #$20
  lda frame
  lsr a
  lsr a
  and #$003F
  asl a
  tax
  sep #$20
  lda pulse
  rep #$20
  bne @lit
  lda hue_base,x
  sta col_base
  lda hue_light,x
  sta col_light
  lda hue_dark,x
  sta col_dark
  bra @prompt
@lit:
  lda hue_light,x
  sta col_base
  lda #WHITE
  sta col_light
  lda hue_base,x
  sta col_dark
@prompt:
  sep #$20
  lda flash
  beq @breathe
  dec flash
  rep #$20
  lda flash_color
  sta prompt_col
  sep #$20
  rts
@breathe:
  rep #$20
  lda frame
  and #$003F
  cmp #$0020
  bcc @rising
  eor #$003F         ; 32..63 back down to 31..0
@rising:
  asl a
  tax
  lda greys,x
  sta prompt_col
  sep #$20
  rts

; The sky's tables and where the wave's table starts: it moves a line each frame.
prepare_hdma:
  rep #$20
  ldx sky
  lda sky_tables,x
  sta sky_ptrs
  lda sky_tables+2,x
  sta sky_ptrs+2
  lda sky_tables+4,x
  sta sky_ptrs+4
  lda frame
  and #$003F
  sta tmp
  asl a
  adc tmp            ; three bytes a line (the carry is clear: the values are small)
  adc #wave_table
  sta wave_ptr
  sep #$20
  rts

; ---------------------------------------------------------------------------------------------
; Data. Pixel art comes first: the text further down is translated by a character map.

.segment "RODATA"
zero: .byte 0

.macro reg address, value
  .word address
  .byte value
.endmacro
ppu_init:
  reg $2101, $02     ; 8x8 and 16x16 sprites, their tiles at word $4000
  reg $2102, $00
  reg $2103, $00
  reg $2105, $00     ; mode 0: four layers of four colours, 8x8 tiles
  reg $2106, $00     ; no mosaic
  ; 64x32 maps whose right half stays empty, so that a picture wider than 256 pixels shows sky
  ; at its sides rather than the map wrapped round.
  reg $2107, BG1_MAP >> 8 | $01
  reg $2108, BG2_MAP >> 8 | $01
  reg $2109, $00
  reg $210A, $00
  reg $210B, (FONT >> 12) << 4   ; BG1 tiles at word 0, BG2 tiles at the font
  reg $210C, $00
  .repeat 8, i       ; every scroll 0, each register written twice
    reg $210D + i, $00
    reg $210D + i, $00
  .endrepeat
  reg $2115, $80     ; VRAM address steps after the high byte
  reg $211A, $00
  .repeat 9, i       ; no windows
    reg $2123 + i, $00
  .endrepeat
  reg $212C, $13     ; main screen: BG1, BG2, sprites
  reg $212D, $00
  reg $212E, $00
  reg $212F, $00
  reg $2130, $00     ; colour math with the fixed colour...
  reg $2131, $20     ; ...added to the backdrop: the sky
  reg $2132, $E0
  reg $2133, $00
  reg $4201, $FF
  reg $420B, $00
  reg $420C, $00
  reg $420D, $00
  .word 0

; BG1's tiles: the title is drawn in beads, each a 4x4 dot (colour 1, lit at top left by colour
; 2, shaded by 3), so one 8x8 tile holds a 2x2 block of title pixels. Tile n has the bead at top
; left when bit 0 is set, top right bit 1, bottom left bit 2, bottom right bit 3.
;   .11.    plane 0 0110, plane 1 0000
;   1211    plane 0 1011, plane 1 0100
;   1113    plane 0 1111, plane 1 0001
;   .13.    plane 0 0110, plane 1 0010
dot_tiles:
.repeat 16, n
  .repeat 8, r
    bead_row .set r & 3
    bead_p0 .set (bead_row = 0) * %0110 + (bead_row = 1) * %1011 + (bead_row = 2) * %1111 + (bead_row = 3) * %0110
    bead_p1 .set (bead_row = 1) * %0100 + (bead_row = 2) * %0001 + (bead_row = 3) * %0010
    bead_left .set (n >> ((r >> 2) * 2)) & 1
    bead_right .set (n >> ((r >> 2) * 2 + 1)) & 1
    .byte bead_left * bead_p0 << 4 | bead_right * bead_p0
    .byte bead_left * bead_p1 << 4 | bead_right * bead_p1
  .endrepeat
.endrepeat
dot_tiles_end:

; The title, 56x10 pixels, four screen pixels to one: a map row of tiles from two rows of
; pixels, centred in the 32 columns.
.macro title_row top, bottom
  .assert .strlen(top) = 56 .and .strlen(bottom) = 56, error, "title rows are 56 pixels"
  .word 0, 0
  .repeat 28, c
    .word (.strat(top, 2 * c) = '#') | (.strat(top, 2 * c + 1) = '#') << 1 | (.strat(bottom, 2 * c) = '#') << 2 | (.strat(bottom, 2 * c + 1) = '#') << 3
  .endrepeat
  .word 0, 0
.endmacro
title_map:
  title_row ".....##.................................................", ".....##................................................."
  title_row ".....##.................................................", "..#####..##.###...####...##..##...####...#####....####.."
  title_row ".##..##..###.....##..##..##..##......##..##..##..##..##.", ".##..##..##......##..##..##..##......##..##..##..##..##."
  title_row ".##..##..##......##..##..##..##...#####..##..##..######.", ".##..##..##......##..##...####...##..##..##..##..##....."
  title_row ".##..##..##......##..##...####...##..##..##..##..##..##.", "..#####..##.......####.....##.....#####..##..##...####.."
title_map_end:

; Sprite tiles, four bits a pixel, from rows of hex digits ('.' is 0). A macro call makes two
; tiles side by side from eight rows of 16 pixels.
.macro plane_byte row, col, plane
  bits .set 0
  .repeat 8, j
    pixel_char .set .strat(row, col + j)
    pixel .set (pixel_char >= '1' .and pixel_char <= '9') * (pixel_char - '0') + (pixel_char >= 'a' .and pixel_char <= 'f') * (pixel_char - 'a' + 10)
    bits .set bits | ((pixel >> (plane)) & 1) << (7 - j)
  .endrepeat
  .byte bits
.endmacro
.macro tile4 col, r0, r1, r2, r3, r4, r5, r6, r7
  plane_byte r0, col, 0   ; planes 0 and 1 row by row, then planes 2 and 3
  plane_byte r0, col, 1
  plane_byte r1, col, 0
  plane_byte r1, col, 1
  plane_byte r2, col, 0
  plane_byte r2, col, 1
  plane_byte r3, col, 0
  plane_byte r3, col, 1
  plane_byte r4, col, 0
  plane_byte r4, col, 1
  plane_byte r5, col, 0
  plane_byte r5, col, 1
  plane_byte r6, col, 0
  plane_byte r6, col, 1
  plane_byte r7, col, 0
  plane_byte r7, col, 1
  plane_byte r0, col, 2
  plane_byte r0, col, 3
  plane_byte r1, col, 2
  plane_byte r1, col, 3
  plane_byte r2, col, 2
  plane_byte r2, col, 3
  plane_byte r3, col, 2
  plane_byte r3, col, 3
  plane_byte r4, col, 2
  plane_byte r4, col, 3
  plane_byte r5, col, 2
  plane_byte r5, col, 3
  plane_byte r6, col, 2
  plane_byte r6, col, 3
  plane_byte r7, col, 2
  plane_byte r7, col, 3
.endmacro
.macro tiles16 r0, r1, r2, r3, r4, r5, r6, r7
  tile4 0, r0, r1, r2, r3, r4, r5, r6, r7
  tile4 8, r0, r1, r2, r3, r4, r5, r6, r7
.endmacro

; Tiles 0-3: the star's top half, the orb, an empty tile; tiles 16-19: the star's bottom half.
; Star: 1 outline, 2 gold, 3 light gold. Orb: 1 rim, 2 body, 3 light, 4 shine.
sprite_row0:
  tiles16 ".......11.......", \
          "......1321......", \
          "......1431......", \
          ".....134321.....", \
          "1111113322111111", \
          ".13333332222221.", \
          "..133333222221..", \
          "...1333322221..."
  tiles16 "..1111..........", \
          ".122221.........", \
          "12433221........", \
          "12332221........", \
          "12222221........", \
          "12222211........", \
          ".122211.........", \
          "..1111.........."
sprite_row1:
  tiles16 "....13332221....", \
          "...1333322221...", \
          "..133331122221..", \
          "..13331..12221..", \
          ".13331....12221.", \
          ".1331......1221.", \
          ".111........111.", \
          "................"
  .res 64, 0
sprite_row1_end:

; The font: one bit a pixel, eight rows a letter, in the order of the character map below.
.macro glyph r0, r1, r2, r3, r4, r5, r6, r7
  glyph_row r0
  glyph_row r1
  glyph_row r2
  glyph_row r3
  glyph_row r4
  glyph_row r5
  glyph_row r6
  glyph_row r7
.endmacro
.macro glyph_row row
  .assert .strlen(row) = 8, error, "font rows are 8 pixels"
  bits .set 0
  .repeat 8, j
    bits .set bits | (.strat(row, j) = '#') << (7 - j)
  .endrepeat
  .byte bits
.endmacro
font:
  glyph "........", "........", "........", "........", "........", "........", "........", "........" ; space
  glyph "........", "........", ".####...", "....##..", ".#####..", "##..##..", ".#####..", "........" ; a
  glyph "##......", "##......", "#####...", "##..##..", "##..##..", "##..##..", "#####...", "........" ; b
  glyph "........", "........", ".####...", "##..##..", "##......", "##..##..", ".####...", "........" ; c
  glyph "....##..", "....##..", ".#####..", "##..##..", "##..##..", "##..##..", ".#####..", "........" ; d
  glyph "........", "........", ".####...", "##..##..", "######..", "##......", ".####...", "........" ; e
  glyph "..###...", ".##.....", "####....", ".##.....", ".##.....", ".##.....", ".##.....", "........" ; f
  glyph "........", "........", ".#####..", "##..##..", "##..##..", ".#####..", "....##..", ".####..." ; g
  glyph "##......", "##......", "#####...", "##..##..", "##..##..", "##..##..", "##..##..", "........" ; h
  glyph ".##.....", "........", "###.....", ".##.....", ".##.....", ".##.....", "####....", "........" ; i
  glyph "...##...", "........", "..###...", "...##...", "...##...", "...##...", "##.##...", ".###...." ; j
  glyph "##......", "##......", "##..##..", "##.##...", "####....", "##.##...", "##..##..", "........" ; k
  glyph "###.....", ".##.....", ".##.....", ".##.....", ".##.....", ".##.....", "####....", "........" ; l
  glyph "........", "........", "######..", "##.#.##.", "##.#.##.", "##.#.##.", "##.#.##.", "........" ; m
  glyph "........", "........", "#####...", "##..##..", "##..##..", "##..##..", "##..##..", "........" ; n
  glyph "........", "........", ".####...", "##..##..", "##..##..", "##..##..", ".####...", "........" ; o
  glyph "........", "........", "#####...", "##..##..", "##..##..", "#####...", "##......", "##......" ; p
  glyph "........", "........", ".#####..", "##..##..", "##..##..", ".#####..", "....##..", "....##.." ; q
  glyph "........", "........", "##.###..", "###.....", "##......", "##......", "##......", "........" ; r
  glyph "........", "........", ".#####..", "##......", ".####...", "....##..", "#####...", "........" ; s
  glyph ".##.....", ".##.....", "#####...", ".##.....", ".##.....", ".##.....", "..###...", "........" ; t
  glyph "........", "........", "##..##..", "##..##..", "##..##..", "##..##..", ".#####..", "........" ; u
  glyph "........", "........", "##..##..", "##..##..", "##..##..", ".####...", "..##....", "........" ; v
  glyph "........", "........", "##...##.", "##.#.##.", "##.#.##.", "#######.", ".##.##..", "........" ; w
  glyph "........", "........", "##..##..", ".####...", "..##....", ".####...", "##..##..", "........" ; x
  glyph "........", "........", "##..##..", "##..##..", "##..##..", ".#####..", "....##..", ".####..." ; y
  glyph "........", "........", "######..", "...##...", "..##....", ".##.....", "######..", "........" ; z
  glyph ".####...", "##..##..", "##.###..", "###.##..", "##..##..", "##..##..", ".####...", "........" ; 0
  glyph "..##....", ".###....", "..##....", "..##....", "..##....", "..##....", ".####...", "........" ; 1
  glyph ".####...", "##..##..", "....##..", "..###...", ".##.....", "##......", "######..", "........" ; 2
  glyph ".####...", "##..##..", "....##..", "..###...", "....##..", "##..##..", ".####...", "........" ; 3
  glyph "...##...", "..###...", ".#.##...", "#..##...", "######..", "...##...", "...##...", "........" ; 4
  glyph "######..", "##......", "#####...", "....##..", "....##..", "##..##..", ".####...", "........" ; 5
  glyph "..###...", ".##.....", "##......", "#####...", "##..##..", "##..##..", ".####...", "........" ; 6
  glyph "######..", "....##..", "...##...", "..##....", ".##.....", ".##.....", ".##.....", "........" ; 7
  glyph ".####...", "##..##..", "##..##..", ".####...", "##..##..", "##..##..", ".####...", "........" ; 8
  glyph ".####...", "##..##..", "##..##..", ".#####..", "....##..", "...##...", ".###....", "........" ; 9
  glyph "........", "........", "........", ".####...", "........", "........", "........", "........" ; -
  glyph ".##.....", ".##.....", ".##.....", ".##.....", ".##.....", "........", ".##.....", "........" ; !
  glyph "........", "........", "........", "........", "........", ".##.....", ".##.....", "........" ; .
  glyph "........", "........", ".##.....", ".##.....", "........", ".##.....", ".##.....", "........" ; :
  glyph "........", "........", "........", "........", "........", ".##.....", ".##.....", "##......" ; ,
  glyph ".....##.", "....##..", "...##...", "..##....", ".##.....", "##......", "........", "........" ; /
font_end:

; Colours. BG1 palette 0 (0-3): the backdrop (under the sky) and the title, set every frame.
; BG2 palettes 0-2 (32-43): letters and shadow of the text, the prompt and the status line.
bg_palette:
  .word 0, 0, 0, 0
  .res 28 * 2, 0
  .word 0
  rgb 28, 28, 31
  rgb 2, 2, 8
  .word 0
  .word 0
  rgb 31, 31, 31
  rgb 2, 2, 8
  .word 0
  .word 0
  rgb 31, 29, 18
  rgb 4, 2, 6
  .word 0
bg_palette_end:

; Sprite palettes 0-3 (128-191): pink orbs, the star, cyan orbs, green orbs.
obj_palette:
  .word 0
  rgb 12, 2, 10
  rgb 26, 8, 20
  rgb 31, 18, 27
  rgb 31, 31, 31
  .res 11 * 2, 0
  .word 0
  rgb 14, 6, 0
  rgb 31, 22, 2
  rgb 31, 30, 16
  rgb 31, 31, 31
  .res 11 * 2, 0
  .word 0
  rgb 0, 8, 12
  rgb 4, 22, 26
  rgb 18, 30, 31
  rgb 31, 31, 31
  .res 11 * 2, 0
  .word 0
  rgb 2, 10, 2
  rgb 8, 24, 6
  rgb 20, 31, 14
  rgb 31, 31, 31
  .res 11 * 2, 0
obj_palette_end:

orb_attr:            ; priority 2 and the palette of each orb
  .byte $20, $24, $26, $20, $24, $26, $20, $24

; The title's hues: 64 steps around the colour wheel, as base, light and dark shades.
; Six sectors of the wheel; in each one component rises or falls while the others hold.
.macro hue_table lo, hi
  .repeat 64, h
    hue_sector .set h * 6 / 64
    hue_up .set (h * 6 .mod 64) * 31 / 63
    hue_down .set 31 - hue_up
    hue_r .set ((hue_sector = 0) .or (hue_sector = 5)) * 31 + (hue_sector = 1) * hue_down + (hue_sector = 4) * hue_up
    hue_g .set ((hue_sector = 1) .or (hue_sector = 2)) * 31 + (hue_sector = 3) * hue_down + (hue_sector = 0) * hue_up
    hue_b .set ((hue_sector = 3) .or (hue_sector = 4)) * 31 + (hue_sector = 5) * hue_down + (hue_sector = 2) * hue_up
    rgb (lo) + hue_r * ((hi) - (lo)) / 31, (lo) + hue_g * ((hi) - (lo)) / 31, (lo) + hue_b * ((hi) - (lo)) / 31
  .endrepeat
.endmacro
hue_base:  hue_table 6, 29
hue_light: hue_table 20, 31
hue_dark:  hue_table 2, 15

greys:               ; the prompt's breath
  .repeat 32, i
    rgb 10 + i * 21 / 31, 10 + i * 21 / 31, 12 + i * 19 / 31
  .endrepeat

sin_x:
  .repeat 128, i
    sine_of i, 100
    .byte <sine
  .endrepeat
sin_y:
  .repeat 128, i
    sine_of i, 18
    .byte <sine
  .endrepeat

; The sky: for each of red, green and blue a table of 56 bands of 4 lines from the top colour to
; the bottom one; each entry writes one channel of the fixed colour.
.macro sky_channel select, top, bottom
  .repeat 56, i
    .byte 4, (select) | ((top) + ((bottom) - (top)) * i / 55)
  .endrepeat
  .byte 0
.endmacro
.macro sky name, r0, g0, b0, r1, g1, b1
  .ident(.concat(name, "_r")): sky_channel $20, r0, r1
  .ident(.concat(name, "_g")): sky_channel $40, g0, g1
  .ident(.concat(name, "_b")): sky_channel $80, b0, b1
.endmacro
  sky "dusk",  3, 1, 12,  30, 14, 6
  sky "sea",   0, 3, 12,  2, 22, 20
  sky "night", 0, 0, 3,   12, 3, 17
sky_tables:
  .word dusk_r, dusk_g, dusk_b
  .word sea_r, sea_g, sea_b
  .word night_r, night_g, night_b

; BG1's horizontal scroll line by line: a wave of 64 lines, two pixels each way. The table
; starts a line further on each frame, so it has 64 lines to spare.
wave_table:
  .repeat 224 + 64, line
    sine_of line * 2, 2
    .byte 1
    .word sine & $3FF
  .endrepeat
  .byte 0

; The buttons in the order A, B, X, Y, L, R, Start, Select.
button_masks:
  .word $0080, $8000, $0040, $4000, $0020, $0010, $1000, $2000
button_notes:        ; the bell's note (0: none)
  .word A5, E5, C6, G5, D5, D6, 0, 0
button_colors:       ; the prompt lights in the button's colour
  rgb 31, 8, 8
  rgb 31, 28, 6
  rgb 10, 16, 31
  rgb 8, 28, 10
  rgb 26, 20, 31
  rgb 26, 20, 31
  rgb 28, 28, 28
  rgb 28, 28, 28
button_texts:
  .word text_a, text_b, text_x, text_y, text_l, text_r, text_start_go, text_select

; Text: the character map turns letters into font tiles, and a line is 32 tiles, centred.
; Character constants are translated by the map too, so the ranges are given by their codes.
.charmap ' ', 0
.repeat 26, i
  .charmap $61 + i, 1 + i    ; a-z
.endrepeat
.repeat 10, i
  .charmap $30 + i, 27 + i   ; 0-9
.endrepeat
.charmap '-', 37
.charmap '!', 38
.charmap '.', 39
.charmap ':', 40
.charmap ',', 41
.charmap '/', 42
.macro line32 text
  .assert .strlen(text) <= 32, error, "a text line is at most 32 letters"
  .res (32 - .strlen(text)) / 2, 0
  .byte text
  .res 32 - (32 - .strlen(text)) / 2 - .strlen(text), 0
.endmacro
text_intro1:     line32 "no rom given: the built-in demo"
text_intro2:     line32 "run it with a rom to play"
text_prompt:     line32 "press a button"
text_help:       line32 "the d-pad moves the star"
text_a:          line32 "button a"
text_b:          line32 "button b"
text_x:          line32 "button x"
text_y:          line32 "button y"
text_l:          line32 "button l"
text_r:          line32 "button r"
text_start_go:   line32 "start: the orbs move"
text_start_stop: line32 "start: the orbs rest"
text_select:     line32 "select: another sky"

; ---------------------------------------------------------------------------------------------
; The audio program, uploaded to $0300 of audio RAM. It plays a tune of 64 eighth notes on two
; voices (a triangle lead with echo and a square bass), rings a bell on voice 2 when the CPU
; asks, and reports the tune's step on port 1.
;
; Audio RAM: variables in the direct page at $00, the stack below $01F0, the program from $0300,
; the echo buffer from $8000 (four blocks of 2 KiB, 64 ms).

; S-DSP registers: per voice at $x0-$x9 (x = voice), the rest shared.
DSP_VOLL = $00
DSP_VOLR = $01
DSP_PITCHL = $02
DSP_SRCN = $04
DSP_ADSR1 = $05
DSP_ADSR2 = $06
DSP_GAIN = $07
DSP_MVOLL = $0C
DSP_MVOLR = $1C
DSP_EVOLL = $2C
DSP_EVOLR = $3C
DSP_KON = $4C
DSP_KOFF = $5C
DSP_FLG = $6C
DSP_EFB = $0D
DSP_PMON = $2D
DSP_NON = $3D
DSP_EON = $4D
DSP_DIR = $5D
DSP_ESA = $6D
DSP_EDL = $7D
DSP_FIR = $0F      ; coefficient k at $k F

; The SPC700's I/O registers.
CONTROL = $F1
DSPADDR = $F2
DSPDATA = $F3
PORT0 = $F4
PORT1 = $F5
T0TARGET = $FA
T0OUT = $FD

; Variables.
POS = $00          ; the tune's step
COUNT = $01        ; timer ticks left in this step
CMD = $02          ; the last bell count seen on port 0
VOICE = $03        ; the register base of the voice set_pitch works on
KEYS = $04         ; voices to key on
PTR = $05          ; two bytes: the clearing pointer

ECHO_PAGE = $80
ECHO_BLOCKS = 4
STEP_TICKS = 15    ; timer 0 runs at 64 Hz: an eighth note of 0.23 s
SONG_STEPS = 64

spc_dest = $0300
spc_code:
.org spc_dest
  s_jmp spc_start            ; $0300
  .byte 0
  ; The sample directory shares the page: DIR = $03 puts sample 1's entry at $0304 and
  ; sample 2's at $0308 (start address, then where it loops).
  .word brr_triangle, brr_triangle
  .word brr_square, brr_square

spc_start:
  s_clrp
  s_mov_x_imm $EF
  s_mov_sp_x

  ; Clear the echo buffer, so the echo starts from silence.
  s_mov_a_imm 0
  s_mov_y_a
  s_mov_dp_a PTR
  s_mov_dp_imm PTR+1, ECHO_PAGE
@clear:
  s_mov_indy_a PTR
  s_inc_y
  s_bne @clear
  s_inc_dp PTR+1
  s_cmp_dp_imm PTR+1, ECHO_PAGE + ECHO_BLOCKS * 8
  s_bne @clear

  ; The S-DSP's registers from the table: pairs of address and value.
  s_mov_x_imm 0
@dsp:
  s_mov_a_absx dsp_setup
  s_mov_dp_a DSPADDR
  s_inc_x
  s_mov_a_absx dsp_setup
  s_mov_dp_a DSPDATA
  s_inc_x
  s_cmp_x_imm dsp_setup_end - dsp_setup
  s_bne @dsp

  s_mov_dp_imm T0TARGET, 125 ; 8 kHz / 125
  s_mov_dp_imm CONTROL, $01  ; timer 0 on (the boot ROM is no longer needed)
  s_mov_dp_imm COUNT, 1      ; the first step on the first tick
  s_mov_dp_imm POS, 0
  s_mov_dp_imm KEYS, 0
  s_mov_dp_imm PORT1, $FF
  s_mov_dp_dp CMD, PORT0     ; what the CPU left on port 0 is not a request

main:
  s_mov_y_dp T0OUT           ; ticks of timer 0 since the last read (the read clears it)
  s_beq @port
@tick:
  s_dec_dp COUNT
  s_bne @next_tick
  s_mov_dp_imm COUNT, STEP_TICKS
  s_call step
@next_tick:
  s_dbnz_y @tick
@port:
  s_mov_a_dp PORT0           ; a new count asks for the bell: its note is on port 1
  s_cmp_a_dp CMD
  s_beq @key_on
  s_mov_dp_a CMD
  s_mov_a_dp PORT1
  s_mov_dp_imm VOICE, $20
  s_call set_pitch
  s_or_dp_imm KEYS, $04
@key_on:
  ; One write of the key-on register for everything that starts now; a second write before
  ; the S-DSP has taken the first (every two samples) would replace it.
  s_mov_a_dp KEYS
  s_beq main
  s_mov_dp_imm DSPADDR, DSP_KON
  s_mov_dp_a DSPDATA
  s_mov_dp_imm KEYS, 0
  s_mov_y_imm 16
@settle:
  s_dbnz_y @settle
  s_bra main

; The tune's next step: new notes for the lead and the bass, then the step on port 1.
step:
  s_mov_x_dp POS
  s_mov_a_absx tune_lead
  s_beq @bass
  s_mov_dp_imm VOICE, $00
  s_call set_pitch
  s_or_dp_imm KEYS, $01
@bass:
  s_mov_x_dp POS
  s_mov_a_absx tune_bass
  s_beq @report
  s_mov_dp_imm VOICE, $10
  s_call set_pitch
  s_or_dp_imm KEYS, $02
@report:
  s_mov_dp_dp PORT1, POS
  s_inc_dp POS
  s_cmp_dp_imm POS, SONG_STEPS
  s_bne @done
  s_mov_dp_imm POS, 0
@done:
  s_ret

; A = note number: its pitch into the voice at VOICE.
set_pitch:
  s_asl_a
  s_mov_x_a
  s_mov_a_dp VOICE
  s_or_a_imm DSP_PITCHL
  s_mov_dp_a DSPADDR
  s_mov_a_absx pitch_table
  s_mov_dp_a DSPDATA
  s_inc_dp DSPADDR           ; the pitch's high byte
  s_mov_a_absx pitch_table+1
  s_mov_dp_a DSPDATA
  s_ret

dsp_setup:
  .byte DSP_FLG, $60         ; muted, echo writes off while setting up
  .byte DSP_KOFF, $00
  .byte DSP_DIR, >spc_dest
  .byte DSP_MVOLL, $7F
  .byte DSP_MVOLR, $7F
  .byte DSP_EVOLL, $00
  .byte DSP_EVOLR, $00
  .byte DSP_ESA, ECHO_PAGE
  .byte DSP_EDL, ECHO_BLOCKS
  .byte DSP_EFB, $48         ; feedback a little over half
  .byte DSP_EON, $05         ; the lead and the bell echo
  .byte DSP_NON, $00
  .byte DSP_PMON, $00
  .repeat 8, k               ; the echo's filter: an average of eight taps, a soft low pass
    .byte DSP_FIR + k * $10, $08
  .endrepeat
  ; Voice 0, the lead: triangle, instant attack, quick decay to 5/8, slow fade.
  .byte $00 + DSP_VOLL, $30, $00 + DSP_VOLR, $22, $00 + DSP_SRCN, 1
  .byte $00 + DSP_ADSR1, $80 | 5 << 4 | $0F, $00 + DSP_ADSR2, 4 << 5 | 13, $00 + DSP_GAIN, 0
  ; Voice 1, the bass: square, decay to 6/8, faster fade.
  .byte $10 + DSP_VOLL, $3C, $10 + DSP_VOLR, $3C, $10 + DSP_SRCN, 2
  .byte $10 + DSP_ADSR1, $80 | 3 << 4 | $0F, $10 + DSP_ADSR2, 5 << 5 | 15, $10 + DSP_GAIN, 0
  ; Voice 2, the bell: triangle, a sharp drop to 3/8 and a long ring.
  .byte $20 + DSP_VOLL, $20, $20 + DSP_VOLR, $30, $20 + DSP_SRCN, 1
  .byte $20 + DSP_ADSR1, $80 | 7 << 4 | $0F, $20 + DSP_ADSR2, 2 << 5 | 12, $20 + DSP_GAIN, 0
  .byte DSP_FLG, $00         ; sound on, echo writes on: the buffer is already silent
  .byte DSP_EVOLL, $28
  .byte DSP_EVOLR, $28
dsp_setup_end:

; Pitches for a 32-sample loop: P = f * 4096 * 32 / 32000. Octave 7 is exact; each lower octave
; halves it.
.macro octave shift
  .word 8573 >> (shift), 9083 >> (shift), 9623 >> (shift), 10195 >> (shift)
  .word 10801 >> (shift), 11444 >> (shift), 12124 >> (shift), 12845 >> (shift)
  .word 13609 >> (shift), 14418 >> (shift), 15275 >> (shift), 16184 >> (shift)
.endmacro
pitch_table:
.repeat 8, o
  octave 7 - o
.endrepeat

; The tune: eight bars of eight steps over A minor, F, C and G, an arpeggio and then a melody.
tune_lead:
  .byte A4, C5, E5, A5, E5, C5, A4, C5
  .byte F4, A4, C5, F5, C5, A4, F4, A4
  .byte G4, C5, E5, G5, E5, C5, G4, C5
  .byte G4, B4, D5, G5, D5, B4, G4, B4
  .byte A5, __, G5, E5, __, __, C5, D5
  .byte F5, __, E5, C5, __, __, A4, C5
  .byte G4, __, C5, __, E5, __, G5, __
  .byte F5, E5, D5, __, B4, __, D5, __
tune_bass:
  .repeat 2
    .byte A2, __, A3, __, A2, __, E3, __
    .byte F2, __, F3, __, F2, __, C3, __
    .byte C3, __, C4, __, C3, __, G3, __
    .byte G2, __, G3, __, G2, __, D3, __
  .endrepeat

; The samples, in BRR: blocks of a header byte (shift, filter, loop and end flags) and 16
; four-bit samples, the earlier one in the high half. Both are 32 samples and loop.
; Triangle: up from 0 to 7, down to -8, back up to 0, at shift 12.
.macro triangle_at i        ; sets `tri` to sample i
  tri .set ((i) < 8) * (i) + ((i) >= 8 .and (i) < 24) * (15 - (i)) + ((i) >= 24) * ((i) - 31)
.endmacro
.macro triangle_pair i      ; samples i and i + 1 in one byte
  triangle_at i
  tri_first .set tri
  triangle_at (i) + 1
  .byte (tri_first & $0F) << 4 | (tri & $0F)
.endmacro
brr_triangle:
  .byte $C0
  .repeat 8, k
    triangle_pair 2 * k
  .endrepeat
  .byte $C3                  ; the last block: loop, end
  .repeat 8, k
    triangle_pair 16 + 2 * k
  .endrepeat
; Square: 16 samples of 5, 16 of -5, at shift 11.
brr_square:
  .byte $B0
  .res 8, $55
  .byte $B3
  .res 8, $BB
.reloc
spc_code_end:

snes_header "DROVANE DEMO", $20
snes_vectors reset, nmi, irq
