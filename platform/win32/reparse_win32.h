// What a Windows symbolic link or junction leads to, read from its reparse data rather than by
// opening what it leads to, so that a link whose end is not there yet still names that end.
#pragma once

#include <cstddef>

// The target text of a symbolic link's or a junction's reparse data (the buffer the system's
// FSCTL_GET_REPARSE_POINT gives, `length` bytes): its print name, or its substitute name with
// the "\??\" of the system's own namespace made "\\?\", NUL-ended in `out`; `relative` says
// whether it is relative to the folder the link stands in. False for another kind of reparse
// point, data cut short, or a text that does not fit.
bool win_reparse_link_target(const void *data, size_t length, wchar_t *out, size_t capacity, bool *relative);
// The path a target names from the link at `link_path`: a relative target joined to the link's
// folder (up to its last "\" or "/"), an absolute one as it is. False when it does not fit.
bool win_link_target_path(const wchar_t *link_path, const wchar_t *target, bool relative, wchar_t *out,
                          size_t capacity);
