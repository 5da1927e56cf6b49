// Exclusive lock files: a file held open and locked for as long as a process
// owns a resource (the memory card), so that a second running instance finds
// it taken. The lock belongs to the open file, not to the process, so closing
// any other handle of the same file never drops it; the kernel drops it when
// the holder exits, also when it is killed.
#pragma once

// Opens (creating when absent) the file at path for reading and writing and
// takes its exclusive lock without waiting. Returns the handle, or -1 with
// errno set when the file cannot be opened, is a symbolic link (ELOOP), or
// another holder has the lock (EWOULDBLOCK).
int platform_lock_acquire(const char* path);

// Releases the lock and closes the handle; -1 is ignored.
void platform_lock_release(int handle);
