// A lock that programs take on a folder while they change what it holds, so that two of them
// never read, change and write its files at once. The system lets go of it when the holder's
// process ends, however it ends.
#pragma once

#include <cstdint>

struct PlatFolderLock;

// Takes the lock on the folder `dir` (which must exist), waiting up to `timeout_ms` while another
// holder has it. Null when it cannot be had; plat_last_error_text then says why (a wait that
// ran out reads as the system's "resource busy" or "lock violation" text). On a file system that
// keeps no locks (some network shares) it is granted at once and holds nothing. `busy` (optional)
// says whether it failed because another holder still had it when the wait ran out.
PlatFolderLock *plat_folder_lock(const char *dir, uint32_t timeout_ms, bool *busy = nullptr);
// Lets go of a lock (null does nothing).
void plat_folder_unlock(PlatFolderLock *lock);
