; Counts its starts in 8 KiB of battery RAM.
.include "sram_runs.inc"
snes_header "DROVANE SRAM RUNS 8K", $20, $03, $02
