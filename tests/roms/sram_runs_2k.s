; Counts its starts in 2 KiB of battery RAM: another cartridge than sram_runs_8k.
.include "sram_runs.inc"
snes_header "DROVANE SRAM RUNS 2K", $20, $01, $02
