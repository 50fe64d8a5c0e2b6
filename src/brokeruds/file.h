// An open file descriptor that closes itself.
//
//   File f;
//   if (Error err = OpenValidatedOutPath(req, root, &f); !err.ok()) ...
//   ::read(f.fd(), buf, n);      // closed when f goes out of scope
//
// Move-only. fd() is -1 when nothing is open.
#ifndef KORVEL_BROKERUDS_FILE_H_
#define KORVEL_BROKERUDS_FILE_H_

#include <string>
#include <utility>

namespace korvel::brokeruds {

class File {
 public:
  File() = default;
  // Takes ownership of `fd`; `name` is the path it was opened under.
  File(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)), name_(std::move(o.name_)) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }

  // Gives up ownership; the caller closes the returned descriptor.
  int Release() { return std::exchange(fd_, -1); }
  void Close();

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace korvel::brokeruds

#endif  // KORVEL_BROKERUDS_FILE_H_
