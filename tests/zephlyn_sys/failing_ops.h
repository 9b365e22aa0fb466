// A FileOps that fails chosen operations with a chosen errno and records every path it was asked to
// change, so that tests can see that nothing was written where it should not be.
#pragma once

#include "kelo_sys/files.h"

#include <fcntl.h>

#include <functional>
#include <string>
#include <vector>

namespace zephlyn_test {

class FailingOps : public kelo_sys::FileOps {
 public:
  // Return an errno to fail the operation on that path, 0 to let it through.
  std::function<int(const std::string& path)> fail_open_write = [](const std::string&) { return 0; };
  std::function<int(const std::string& path)> fail_mkdir = [](const std::string&) { return 0; };
  std::function<int(const std::string& path)> fail_unlink = [](const std::string&) { return 0; };
  std::function<int(const std::string& from)> fail_rename = [](const std::string&) { return 0; };
  int fail_fsync = 0;
  int fail_write = 0;
  int fail_flock = 0;

  std::vector<std::string> changed;  // paths opened for writing, created, renamed or deleted

  int open(const char* path, int flags, mode_t mode) override {
    bool writes = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
    if (writes) {
      changed.push_back(path);
      if (int e = fail_open_write(path)) return -e;
    }
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* buf, size_t n) override {
    if (fail_write) return -fail_write;
    return FileOps::write(fd, buf, n);
  }
  int fsync(int fd) override { return fail_fsync ? -fail_fsync : FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override {
    changed.push_back(to);
    if (int e = fail_rename(from)) return -e;
    return FileOps::rename(from, to);
  }
  int unlink(const char* path) override {
    changed.push_back(path);
    if (int e = fail_unlink(path)) return -e;
    return FileOps::unlink(path);
  }
  int mkdir(const char* path, mode_t mode) override {
    changed.push_back(path);
    if (int e = fail_mkdir(path)) return -e;
    return FileOps::mkdir(path, mode);
  }
  int flock(int fd, int op) override { return fail_flock ? -fail_flock : FileOps::flock(fd, op); }
};

}  // namespace zephlyn_test
