// A lock that programs take on a folder while they change what it holds, so that two of them
// never read, change and write its files at once. The system lets go of it when the holder's
// process ends, however it ends.
#pragma once

#include <cstddef>
#include <cstdint>

struct PlatFolderLock;

// The locks one hold is made of. The folder's own lock (POSIX: the folder itself; Win32: its
// hidden file ".lock") also reaches other computers sharing the folder, where their file system
// passes locks on. The lock on the folder's identity (its device and file number: Linux an
// abstract socket, Win32 a named mutex) needs nothing in the folder, so it holds where the own
// lock cannot be had (a folder that cannot be opened, something else at ".lock"), on this
// computer only.
enum : uint32_t {
  kPlatFolderLockOwn = 1u << 0,
  kPlatFolderLockIdentity = 1u << 1,
};

// Takes the lock on the folder `dir` (which must exist), waiting up to `timeout_ms` while another
// holder has it. Every lock that can be had is taken; another holder of any of them makes the
// wait go on. Null when another holder still had one when the wait ran out (`busy`, optional, is
// then set) or when neither could be had (a folder that is not there); plat_last_error_text then
// says why (a wait that ran out reads as the system's "resource busy" or "lock violation" text).
// On a file system that keeps no locks (some network shares) the folder's own lock holds nothing
// and the hold is granted without it.
PlatFolderLock *plat_folder_lock(const char *dir, uint32_t timeout_ms, bool *busy = nullptr);
// Which locks the hold is made of (kPlatFolderLock* bits; 0: it stops no other copy), and in
// `why` (optional) the reason the missing ones could not be had, empty when none is missing.
uint32_t plat_folder_lock_reach(const PlatFolderLock *lock, char *why = nullptr, size_t why_size = 0);
// Lets go of a lock (null does nothing).
void plat_folder_unlock(PlatFolderLock *lock);
