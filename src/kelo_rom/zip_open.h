// Opening a zip archive for reading, the one way every reader of zips in the program does (the ROM's and
// the game source's).
//
// An entry whose name the archive marks as UTF-8 (general purpose flag bit 11) is refused by libzip as
// "Zip archive inconsistent" when the name does not pass libzip's own UTF-8 test, which fails every name
// that holds an ASCII control character (other than a tab or a line break): an archiver that marks every
// non-ASCII name, given a name with both, makes a whole archive libzip will not open. Such an entry is
// read as if it were not marked: its name, as zip_get_name gives it with ZIP_FL_ENC_RAW, is the bytes of
// the archive; its readers decide what a name they do not take means, and say so by name.
#pragma once

#include <zip.h>

namespace kelo_rom {

// zip_open_from_source(source, ZIP_RDONLY, error), for an archive in which some names are marked as
// UTF-8 that libzip would refuse too. The source is the archive's from then on: it goes when the
// archive is discarded, or here when the archive does not open.
zip_t* open_zip_for_reading(zip_source_t* source, zip_error_t* error);

}  // namespace kelo_rom
