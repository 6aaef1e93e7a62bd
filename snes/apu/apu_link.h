// Attaches the audio unit to the machine: fills the machine's table of audio-unit entries
// (board, clock sync, port traffic, telemetry, runtime services and MSU-1).
#pragma once

// Called once at start-up, before the machine is built.
void apu_install_link();
