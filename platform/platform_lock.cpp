#include "platform/platform_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

int platform_lock_acquire(const char* path) {
  if (!path || !*path) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    // O_NOFOLLOW: a link planted at the lock's name is refused rather than
    // followed to some other file. O_CLOEXEC: started programs never inherit
    // the lock.
    fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

void platform_lock_release(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}
