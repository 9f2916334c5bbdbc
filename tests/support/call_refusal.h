#pragma once
// Sandboxes' and older kernels' refusals, put in place with a seccomp filter: netlink sockets
// refused, as some desktop sandboxes do (the kernel's socket diagnostics can't be asked, and the
// owner of a connection is looked up in the tables under /proc instead); a system call the
// kernel doesn't have, as an older kernel answers it.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace orvex::testing {

// Puts `filter` in place on the calling thread and on every thread it starts from now on; the
// other threads of the process are left as they are. A filter can't be taken back, so call it
// on a thread (or in a child) made for the purpose.
template <size_t N>
bool filter_this_thread(sock_filter (&filter)[N]) {
  sock_fprog program{static_cast<unsigned short>(N), filter};
  // Without the right to change privileges, as a sandbox runs; this thread's alone.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Refuses socket(AF_NETLINK, ...) with EPERM. False when it couldn't be put in place.
inline bool refuse_netlink_on_this_thread() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (!filter_this_thread(filter)) return false;
  int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return probe < 0 && errno == EPERM;
}

// Answers system call `number` with `error` (ENOSYS: a kernel that hasn't got it). False when the
// filter couldn't be put in place.
inline bool refuse_call_on_this_thread(long number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (!filter_this_thread(filter)) return false;
  errno = 0;
  return ::syscall(number, -1, "", 0, 0) == -1 && errno == error;
}

// The call that sets a mode through an O_PATH descriptor, from Linux 6.6 on.
inline constexpr long kFchmodat2Call = 452;

}  // namespace orvex::testing
