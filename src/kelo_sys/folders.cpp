/*
 * Walks a folder with readdir and turns a read failure into an entry of the result, so that the
 * names around it are kept.
 */
#include "kelo_sys/folders.h"

#include "kelo_base/printable.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

namespace kelo_sys::files {

IoResult<std::vector<ListedEntry>> list_folder(const Path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return kelo::unexpected(io_error(errno, kelo::printable(folder)));
  std::vector<ListedEntry> out;
  bool failed = false;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e) {
      failed = false;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
      continue;
    }
    if (errno == 0 || failed) break;
    out.emplace_back(kelo::unexpected(io_error(errno, kelo::printable(folder))));
    failed = true;
  }
  ::closedir(dir);
  return out;
}

}  // namespace kelo_sys::files
