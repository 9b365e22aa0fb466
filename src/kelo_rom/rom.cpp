#include "kelo_rom/rom.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace kelo_rom {
namespace {

constexpr std::uint8_t Z64[4] = {0x80, 0x37, 0x12, 0x40};
constexpr std::uint8_t V64[4] = {0x37, 0x80, 0x40, 0x12};
constexpr std::uint8_t N64[4] = {0x40, 0x12, 0x37, 0x80};
constexpr std::uint8_t ZIP_SIGNATURE[4] = {0x50, 0x4B, 0x03, 0x04};
// Members are read through this limit: one byte more than any ROM may have.
constexpr std::uint64_t READ_LIMIT = MAX_ROM_SIZE + 1;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ZipDiscard {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string zip_error_text(zip_error_t* e) { return zip_error_strerror(e); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The zip branch once the archive is open on a source; `za` is discarded on every path.
Result<std::vector<std::uint8_t>> read_archive(const std::string& shown, zip_t* archive) {
  std::unique_ptr<zip_t, ZipDiscard> za(archive);
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  std::vector<std::string> names;
  std::vector<zip_uint64_t> rom_indices;
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(za.get(), zip_uint64_t(i), 0);
    if (!name) {
      zip_error_t* e = zip_get_error(za.get());
      return fail(io_error(fmt::format("reading zip archive {}", shown), zip_error_text(e)));
    }
    names.emplace_back(name);
    if (is_rom_member(names.back())) rom_indices.push_back(zip_uint64_t(i));
  }
  if (rom_indices.size() != 1) {
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) all += ", ";
      all += names[i];
    }
    return fail(fmt::format("zip archive {} must contain exactly one ROM member (.z64/.n64/.v64), found {}: {}",
                            shown, rom_indices.size(), all));
  }
  const zip_uint64_t index = rom_indices.front();
  const std::string& member = names[index];

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), index, 0, &st) != 0) {
    return fail(io_error(fmt::format("member {} of zip archive {}", member, shown),
                         zip_error_text(zip_get_error(za.get()))));
  }
  std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(za.get(), index, 0));
  if (!zf) {
    return fail(io_error(fmt::format("member {} of zip archive {}", member, shown),
                         zip_error_text(zip_get_error(za.get()))));
  }
  const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  const std::string too_large = fmt::format("member {} of zip archive {} is too large for an N64 ROM", member, shown);
  if (declared > MAX_ROM_SIZE) return fail(too_large);

  // The declared size only sizes the first allocation: the member is read to its end through the
  // limit, and whatever it really holds decides.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(declared);
  std::uint8_t chunk[1 << 16];
  while (bytes.size() < READ_LIMIT) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, READ_LIMIT - bytes.size());
    const zip_int64_t got = zip_fread(zf.get(), chunk, want);
    if (got < 0) {
      return fail(io_error(fmt::format("reading member {} of zip archive {}", member, shown),
                           zip_error_text(zip_file_get_error(zf.get()))));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (bytes.size() > MAX_ROM_SIZE) return fail(too_large);
  zf.reset();

  auto checked = check_rom(std::move(bytes));
  if (!checked) return fail(std::move(checked.error()).context(fmt::format("ROM member {} of zip archive {}", member, shown)));
  return checked;
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return display_lossy(path.native()); }

bool is_rom_member(std::string_view name) {
  if (name.starts_with("__MACOSX/")) return false;
  const auto slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.starts_with("._")) return false;
  const std::string lower = ascii_lower(name);
  return ends_with(lower, ".z64") || ends_with(lower, ".n64") || ends_with(lower, ".v64");
}

bool normalise_byte_order(std::span<std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  std::uint8_t* p = bytes.data();
  const std::size_t words = bytes.size() / 4;
  if (std::memcmp(p, Z64, 4) == 0) return true;
  if (std::memcmp(p, V64, 4) == 0) {
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
      std::memcpy(p + 4 * i, &w, 4);
    }
    return true;
  }
  if (std::memcmp(p, N64, 4) == 0) {
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      w = __builtin_bswap32(w);
      std::memcpy(p + 4 * i, &w, 4);
    }
    return true;
  }
  return false;
}

std::string sha1_hex(std::span<const std::uint8_t> bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

Result<std::vector<std::uint8_t>> check_rom(std::vector<std::uint8_t> bytes) {
  if (bytes.size() < MIN_ROM_SIZE || bytes.size() % 4 != 0) {
    return fail(fmt::format("file is too small or misaligned to be an N64 ROM ({} bytes)", bytes.size()));
  }
  if (!normalise_byte_order(bytes)) {
    return fail(fmt::format("not an N64 ROM (unknown header magic [{:02x}, {:02x}, {:02x}, {:02x}])", bytes[0],
                            bytes[1], bytes[2], bytes[3]));
  }
  const std::string digest = sha1_hex(bytes);
  if (digest != US_ROM_SHA1) {
    return fail(fmt::format("unsupported ROM (sha1 {}); only Helvane 64 (USA) is supported, expected {}", digest,
                            US_ROM_SHA1));
  }
  return bytes;
}

Result<std::vector<std::uint8_t>> read_rom(const std::filesystem::path& path) {
  const std::string shown = display_path(path);
  const std::string reading = fmt::format("reading ROM {}", shown);
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return fail(io_error(reading, errno));

  std::uint8_t magic[4];
  const std::size_t got = std::fread(magic, 1, 4, file.get());
  if (got < 4 && std::ferror(file.get())) return fail(io_error(reading, errno));
  if (got < 4) return fail(fmt::format("file is too small to be an N64 ROM ({} bytes): {}", got, shown));

  if (std::memcmp(magic, ZIP_SIGNATURE, 4) == 0) return read_zip(path, file.release());

  struct stat st;
  if (fstat(fileno(file.get()), &st) != 0) return fail(io_error(reading, errno));
  const std::uint64_t size = std::uint64_t(st.st_size);
  if (size > MAX_ROM_SIZE) return fail(fmt::format("{} is too large to be an N64 ROM ({} bytes)", shown, size));

  // One allocation sized by the file; a file that grows while it is read is still cut at the limit.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(std::max<std::uint64_t>(size, 4));
  bytes.assign(magic, magic + 4);
  bytes.resize(std::max<std::uint64_t>(size, 4));
  std::size_t filled = 4;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= READ_LIMIT) break;
      bytes.resize(std::min<std::uint64_t>(READ_LIMIT, bytes.size() + (1 << 16)));
    }
    const std::size_t n = std::fread(bytes.data() + filled, 1, bytes.size() - filled, file.get());
    filled += n;
    if (n == 0) {
      if (std::ferror(file.get())) return fail(io_error(reading, errno));
      break;
    }
  }
  bytes.resize(filled);
  if (filled > MAX_ROM_SIZE) return fail(fmt::format("{} is too large to be an N64 ROM ({} bytes)", shown, filled));
  return check_rom(std::move(bytes));
}

Result<std::vector<std::uint8_t>> read_zip(const std::filesystem::path& path, std::FILE* file) {
  const std::string shown = display_path(path);
  const std::string reading = fmt::format("reading zip archive {}", shown);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_filep_create(file, 0, -1, &err);
  if (!src) {
    std::fclose(file);
    std::string cause = zip_error_text(&err);
    zip_error_fini(&err);
    return fail(io_error(reading, cause));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip_source_free(src);  // closes the file
    std::string cause = zip_error_text(&err);
    zip_error_fini(&err);
    return fail(io_error(reading, cause));
  }
  zip_error_fini(&err);
  return read_archive(shown, za);
}

Result<std::vector<std::uint8_t>> read_zip_bytes(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string shown = display_lossy(name);
  const std::string reading = fmt::format("reading zip archive {}", shown);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    std::string cause = zip_error_text(&err);
    zip_error_fini(&err);
    return fail(io_error(reading, cause));
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!za) {
    zip_source_free(src);
    std::string cause = zip_error_text(&err);
    zip_error_fini(&err);
    return fail(io_error(reading, cause));
  }
  zip_error_fini(&err);
  return read_archive(shown, za);
}

}  // namespace kelo_rom
