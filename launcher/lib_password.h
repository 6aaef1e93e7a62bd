// Page library: a game's twelve-digit password kept as a 22-byte record inside its battery-save
// file ("QZTPASS", presence byte, one digit per byte, check byte), or as one line of text for
// front ends without such a file.
#pragma once

#include "runtime/base/types.h"

struct LauncherContext;

constexpr int kPasswordRecordSize = 22;
constexpr int kPasswordDigits = 12;

// The record's check byte over twelve digit bytes.
u8 launcher_password_check_byte(const u8 digits[kPasswordDigits]);
// Stores the typed password (digits 1..8; blanks, tabs, line ends and "-" between them), then
// reads it back into password_text. A malformed password writes nothing.
void launcher_password_save_write(LauncherContext *ctx, const char *text);
// password_text from the record or the text file; empty when there is none.
void launcher_password_save_read(LauncherContext *ctx);
