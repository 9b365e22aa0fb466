// A socket file at a path, as a program that listens on a Unix socket leaves one: bound, and its
// descriptor closed again (the file stays). The path may be longer than a socket address holds: the
// socket is bound through the descriptor of the folder it goes in.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace kelo_test {

inline bool make_socket_file(const std::filesystem::path& at) {
  const int dir = ::open(at.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "/proc/self/fd/" + std::to_string(dir) + "/" + at.filename().string();
  bool made = false;
  if (name.size() < sizeof address.sun_path) {
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
  }
  ::close(dir);
  return made;
}

}  // namespace kelo_test
