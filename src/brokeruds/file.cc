/*
 * Closes each owned descriptor once, by leaving -1 in fd_ whenever its value is handed on.
 */
#include "brokeruds/file.h"

#include <unistd.h>

namespace korvel::brokeruds {

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    name_ = std::move(o.name_);
  }
  return *this;
}

void File::Close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace korvel::brokeruds
