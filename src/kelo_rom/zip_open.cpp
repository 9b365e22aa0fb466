/*
 * Opens a zip archive from a libzip source, first hiding UTF-8 flags that would make libzip refuse
 * it. A scan parses the end records and the central directory by hand; when it finds nothing to
 * hide, libzip gets the source as it is. Otherwise a wrapper source stands between the two,
 * forwards the read-side commands and clears the flag bit in the bytes that pass through, so the
 * archive itself stays unchanged. The scan has to come before the open, since the wrapper is built
 * with the offsets it found.
 */
#include "kelo_rom/zip_open.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelo_rom {
namespace {

constexpr std::uint16_t UTF8_NAMES = 0x0800;  // general purpose flag bit 11
constexpr std::uint64_t END_RECORD = 22, ZIP64_END_RECORD = 56, ZIP64_LOCATOR = 20, CENTRAL_HEADER = 46;
// The comment length is a 16-bit field, so the end record begins at most 22 + 65,535 = 65,557
// bytes before the end of the archive.
constexpr std::uint64_t MAX_COMMENT = 0xFFFF;
// A directory larger than this is left to libzip as it is.
constexpr std::uint64_t MAX_DIRECTORY = std::uint64_t{64} << 20;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | static_cast<std::uint32_t>(le16(p + 2)) << 16; }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// Whether libzip takes the text for UTF-8, by its own test: printable ASCII, tab, CR and LF, and
// sequences of a lead byte and its continuation bytes (no finer check).
bool libzip_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b > 31 && b < 128) || b == '\r' || b == '\n' || b == '\t') continue;
    std::size_t more = 0;
    if ((b & 0xE0) == 0xC0) more = 1;
    else if ((b & 0xF0) == 0xE0) more = 2;
    else if ((b & 0xF8) == 0xF0) more = 3;
    else return false;
    // The last continuation byte sits at i + more, so a text cut inside a sequence fails here:
    // with a lone 0xC3 at its end, i + 1 equals the size.
    if (i + more >= s.size()) return false;
    for (std::size_t j = 1; j <= more; ++j)
      if ((static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) return false;
    i += more;
  }
  return true;
}

// Reads `n` bytes at `at` of an open source; false when they are not all there.
bool read_at(zip_source_t* src, std::uint64_t at, std::uint8_t* out, std::uint64_t n) {
  if (zip_source_seek(src, static_cast<zip_int64_t>(at), SEEK_SET) != 0) return false;
  // One read may bring fewer bytes than asked for; 0 means the source ended early.
  for (std::uint64_t got = 0; got < n;) {
    const zip_int64_t r = zip_source_read(src, out + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::uint64_t>(r);
  }
  return true;
}

// The offsets, in the archive, of the high flag bytes of the directory entries marked as UTF-8 whose
// name or comment libzip would refuse. Nothing when the archive's end records or directory cannot be
// read as they should be: libzip then says what is wrong with it.
std::vector<std::uint64_t> refused_marks(zip_source_t* src) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_source_stat(src, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) || st.size < END_RECORD) return {};
  if (zip_source_open(src) != 0) return {};
  // Closes the source on every return below, so that libzip can open it afresh.
  struct Closer {
    zip_source_t* src;
    ~Closer() { zip_source_close(src); }
  } closer{src};

  const std::uint64_t size = st.size;
  const std::uint64_t tail_at = size > END_RECORD + MAX_COMMENT ? size - END_RECORD - MAX_COMMENT : 0;
  std::vector<std::uint8_t> tail(size - tail_at);
  if (!read_at(src, tail_at, tail.data(), tail.size())) return {};
  // The last end record whose comment reaches the end of the archive.
  std::uint64_t end = tail.size();
  // The decrement runs before the body, which therefore sees tail.size() - 22 down to 0 without
  // the unsigned index wrapping; a bare 22-byte archive is tried at 0 alone.
  for (std::uint64_t p = tail.size() - END_RECORD + 1; p-- > 0;) {
    if (std::memcmp(tail.data() + p, "PK\5\6", 4) == 0 && p + END_RECORD + le16(tail.data() + p + 20) == tail.size()) {
      end = p;
      break;
    }
  }
  if (end == tail.size()) return {};
  const std::uint8_t* e = tail.data() + end;
  std::uint64_t entries = le16(e + 10), dir_size = le32(e + 12), dir_at = le32(e + 16);
  // All ones in a field means that the true value is in the ZIP64 end record, found through the
  // locator directly before this record.
  if (entries == 0xFFFF || dir_size == 0xFFFFFFFF || dir_at == 0xFFFFFFFF) {
    if (end < ZIP64_LOCATOR || std::memcmp(e - ZIP64_LOCATOR, "PK\6\7", 4) != 0) return {};
    const std::uint64_t record_at = le64(e - ZIP64_LOCATOR + 8);
    std::uint8_t record[ZIP64_END_RECORD];
    if (!read_at(src, record_at, record, sizeof record) || std::memcmp(record, "PK\6\6", 4) != 0) return {};
    entries = le64(record + 32);
    dir_size = le64(record + 40);
    dir_at = le64(record + 48);
  }
  // Ruling out dir_at > size first keeps size - dir_at from wrapping; a sum of the two values from
  // the file could overflow.
  if (dir_size > MAX_DIRECTORY || dir_at > size || dir_size > size - dir_at) return {};
  std::vector<std::uint8_t> dir(dir_size);
  if (!read_at(src, dir_at, dir.data(), dir.size())) return {};

  std::vector<std::uint64_t> marks;
  std::uint64_t p = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    // p never passes dir_size, so the subtraction cannot wrap. An entry count larger than the
    // directory holds ends here too, and one bad header drops the marks found so far.
    if (dir_size - p < CENTRAL_HEADER || std::memcmp(dir.data() + p, "PK\1\2", 4) != 0) return {};
    const std::uint8_t* h = dir.data() + p;
    const std::uint64_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
    const std::uint64_t whole = CENTRAL_HEADER + name_len + extra_len + comment_len;
    if (dir_size - p < whole) return {};
    const auto text = [&](std::uint64_t from, std::uint64_t len) {
      return std::string_view(reinterpret_cast<const char*>(h + from), len);
    };
    // The flags are a little-endian word at offset 8, so bit 11 lies in the byte at offset 9, as
    // 0x08.
    if ((le16(h + 8) & UTF8_NAMES) && (!libzip_utf8(text(CENTRAL_HEADER, name_len)) ||
                                       !libzip_utf8(text(CENTRAL_HEADER + name_len + extra_len, comment_len))))
      marks.push_back(dir_at + p + 9);
    p += whole;
  }
  return marks;
}

// The archive's source with the marks of `marks` cleared as its bytes are read.
struct Unmarked {
  zip_source_t* inner;
  std::vector<std::uint64_t> marks;  // ascending
  // The last failure recorded, which libzip fetches through ZIP_SOURCE_ERROR.
  zip_error_t error;
};

zip_int64_t unmarked_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* u = static_cast<Unmarked*>(state);
  const auto failed = [u] {
    zip_error_set(&u->error, zip_error_code_zip(zip_source_error(u->inner)),
                  zip_error_code_system(zip_source_error(u->inner)));
    return zip_int64_t{-1};
  };
  switch (cmd) {
    case ZIP_SOURCE_OPEN: return zip_source_open(u->inner) == 0 ? 0 : failed();
    case ZIP_SOURCE_READ: {
      // Taken before the read moves it, because marks are archive offsets. With at = 1000 and n =
      // 512, a mark of 1209 clears 0x08 in bytes[209].
      const zip_int64_t at = zip_source_tell(u->inner);
      if (at < 0) return failed();
      const zip_int64_t n = zip_source_read(u->inner, data, len);
      if (n < 0) return failed();
      auto* bytes = static_cast<std::uint8_t*>(data);
      const auto from = static_cast<std::uint64_t>(at), to = from + static_cast<std::uint64_t>(n);
      for (const std::uint64_t mark : u->marks)
        if (mark >= from && mark < to) bytes[mark - from] &= static_cast<std::uint8_t>(~(UTF8_NAMES >> 8));
      return n;
    }
    case ZIP_SOURCE_CLOSE: return zip_source_close(u->inner) == 0 ? 0 : failed();
    case ZIP_SOURCE_STAT: {
      if (len < sizeof(zip_stat_t)) return -1;
      return zip_source_stat(u->inner, static_cast<zip_stat_t*>(data)) == 0 ? sizeof(zip_stat_t) : failed();
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&u->error, data, len);
    case ZIP_SOURCE_SEEK: {
      const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &u->error);
      if (!args) return -1;
      return zip_source_seek(u->inner, args->offset, args->whence) == 0 ? 0 : failed();
    }
    case ZIP_SOURCE_TELL: {
      const zip_int64_t at = zip_source_tell(u->inner);
      return at < 0 ? failed() : at;
    }
    case ZIP_SOURCE_FREE:
      zip_source_free(u->inner);
      zip_error_fini(&u->error);
      delete u;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default: zip_error_set(&u->error, ZIP_ER_OPNOTSUPP, 0); return -1;
  }
}

}  // namespace

// Takes `source` over on every path: the returned archive owns it, and after nullptr it has
// already been freed, so the caller must not free it again.
zip_t* open_zip_for_reading(zip_source_t* source, zip_error_t* error) {
  std::vector<std::uint64_t> marks = refused_marks(source);
  zip_source_t* opened_from = source;
  if (!marks.empty()) {
    auto* u = new Unmarked{source, std::move(marks), {}};
    zip_error_init(&u->error);
    opened_from = zip_source_function_create(unmarked_callback, u, error);
    // Without a wrapper nothing will send ZIP_SOURCE_FREE, so the state and the source are
    // released by hand.
    if (!opened_from) {
      zip_error_fini(&u->error);
      delete u;
      zip_source_free(source);
      return nullptr;
    }
  }
  zip_t* za = zip_open_from_source(opened_from, ZIP_RDONLY, error);
  // A failed open does not consume the source; freeing the wrapper also frees `source` through its
  // callback.
  if (!za) zip_source_free(opened_from);
  return za;
}

}  // namespace kelo_rom
