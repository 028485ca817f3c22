#include "platform/stdstreams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace peltrix {

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is `fd` itself: every lower one is open.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      (void)dup2(null, fd);
      (void)::close(null);
    }
  }
}

}  // namespace peltrix
