/* Preloaded into 32-bit Wine when it runs through qemu-user.
 *
 * Wine reserves its address ranges with mmap(MAP_FIXED_NOREPLACE) and expects
 * the kernel's answer: the asked address, or EEXIST. qemu 7.2 takes the flag
 * as a mere hint and maps somewhere else, and Wine then tries the next address,
 * tens of thousands of times: a minute of CPU for every Wine process. Here a
 * mapping that did not land where it was asked is undone and refused as the
 * kernel would refuse it. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

void* mmap64(void* address, size_t length, int protection, int flags, int file, off64_t offset) {
  /* mmap2 counts the offset in 4096-byte units, as glibc's own mmap does. */
  if (offset & 4095) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  void* mapped = (void*)syscall(SYS_mmap2, address, length, protection, flags, file,
                                (unsigned long)((uint64_t)offset >> 12));
  if ((flags & MAP_FIXED_NOREPLACE) && mapped != MAP_FAILED && mapped != address) {
    munmap(mapped, length);
    errno = EEXIST;
    return MAP_FAILED;
  }
  return mapped;
}

void* mmap(void* address, size_t length, int protection, int flags, int file, off_t offset) {
  return mmap64(address, length, protection, flags, file, (uint32_t)offset);
}
