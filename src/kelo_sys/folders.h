// Folder listings entry by entry: an entry that cannot be read is reported in its place and does not
// end the listing while the system can go on past it.
#pragma once

#include "kelo_sys/files.h"

#include <string>
#include <vector>

namespace kelo_sys::files {

// One entry of a listing: its name, or the error met where it should have been read.
using ListedEntry = IoResult<std::string>;

// The entries of a folder in the system's order, without "." and "..". A folder that cannot be opened
// is the error. A failed read gives an error entry and the listing goes on; a second failure in a row
// ends it (the system cannot get past that point).
IoResult<std::vector<ListedEntry>> list_folder(const Path& folder);

}  // namespace kelo_sys::files
