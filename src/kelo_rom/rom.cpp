#include "kelo_rom/rom.h"
#include "kelo_base/ascii.h"
#include "kelo_base/printable.h"
#include "kelo_base/utf8.h"
#include "kelo_rom/zip_open.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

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

// What the zip reader said of `what`: a failure of the system reading the file (with its error number)
// or wanting memory is an input/output failure; any other (not a zip archive, a damaged one, a method
// it lacks) is the file's own fault, which no second try changes.
Error zip_failure(std::string what, zip_error_t* e) {
  std::string cause = zip_error_text(e);
  if (zip_error_system_type(e) == ZIP_ET_SYS) return io_error(std::move(what), zip_error_code_system(e), cause);
  if (zip_error_code_zip(e) == ZIP_ER_MEMORY) return io_error(std::move(what), cause);
  return error(std::move(cause)).context(std::move(what));
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Result<RomBytes> check_image(RomBytes bytes);

// A vector copy of an image.
Result<std::vector<std::uint8_t>> as_vector(Result<RomBytes> image) {
  if (!image) return fail(std::move(image.error()));
  return std::vector<std::uint8_t>(image->begin(), image->end());
}

// The zip branch once the archive is open on a source; `za` is discarded on every path.
Result<RomBytes> read_archive(const std::string& shown, zip_t* archive) {
  std::unique_ptr<zip_t, ZipDiscard> za(archive);
  const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
  std::vector<std::string> names;
  std::vector<zip_uint64_t> rom_indices;
  for (zip_int64_t i = 0; i < entries; ++i) {
    // A name as the archive holds it when that is UTF-8 (an ASCII control character among it too);
    // otherwise as libzip reads an archiver's old code page.
    const char* name = zip_get_name(za.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (name && !kelo::is_utf8(name)) name = zip_get_name(za.get(), zip_uint64_t(i), 0);
    if (!name) {
      return fail(zip_failure(fmt::format("reading zip archive {}", shown), zip_get_error(za.get())));
    }
    names.emplace_back(name);
    if (is_rom_member(names.back())) rom_indices.push_back(zip_uint64_t(i));
  }
  if (rom_indices.size() != 1) {
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) all += ", ";
      all += kelo::printable(names[i]);
    }
    return fail(fmt::format("zip archive {} must contain exactly one ROM member (.z64/.n64/.v64), found {}: {}", shown,
                            rom_indices.size(), all));
  }
  const zip_uint64_t index = rom_indices.front();
  const std::string member = kelo::printable(names[index]);  // as the messages show it

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(za.get(), index, 0, &st) != 0) {
    return fail(zip_failure(fmt::format("member {} of zip archive {}", member, shown), zip_get_error(za.get())));
  }
  std::unique_ptr<zip_file_t, ZipFileClose> zf(zip_fopen_index(za.get(), index, 0));
  if (!zf) {
    return fail(zip_failure(fmt::format("member {} of zip archive {}", member, shown), zip_get_error(za.get())));
  }
  const std::uint64_t declared = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
  const std::string too_large = fmt::format("member {} of zip archive {} is too large for an N64 ROM", member, shown);
  if (declared > MAX_ROM_SIZE) return fail(too_large);

  // The declared size only sizes the first allocation: the member is read to its end through the
  // limit, and whatever it really holds decides.
  RomBytes bytes;
  bytes.reserve(declared);
  std::uint8_t chunk[1 << 16];
  while (bytes.size() < READ_LIMIT) {
    const std::uint64_t want = std::min<std::uint64_t>(sizeof chunk, READ_LIMIT - bytes.size());
    const zip_int64_t got = zip_fread(zf.get(), chunk, want);
    if (got < 0) {
      return fail(
          zip_failure(fmt::format("reading member {} of zip archive {}", member, shown), zip_file_get_error(zf.get())));
    }
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  if (bytes.size() > MAX_ROM_SIZE) return fail(too_large);
  zf.reset();

  auto checked = check_image(std::move(bytes));
  if (!checked)
    return fail(std::move(checked.error()).context(fmt::format("ROM member {} of zip archive {}", member, shown)));
  return checked;
}

}  // namespace

bool is_rom_member(std::string_view name) {
  if (name.starts_with("__MACOSX/")) return false;
  const auto slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.starts_with("._")) return false;
  const std::string lower = kelo::ascii_lower(name);
  return ends_with(lower, ".z64") || ends_with(lower, ".n64") || ends_with(lower, ".v64");
}

namespace {

enum class Layout { Z64, V64, N64, Unknown };

Layout layout_of(const std::uint8_t* p) {
  if (std::memcmp(p, Z64, 4) == 0) return Layout::Z64;
  if (std::memcmp(p, V64, 4) == 0) return Layout::V64;
  if (std::memcmp(p, N64, 4) == 0) return Layout::N64;
  return Layout::Unknown;
}

// Brings whole words into big-endian order. Both swaps undo themselves.
void normalise_words(Layout layout, std::uint8_t* p, std::size_t words) {
  if (layout == Layout::V64) {
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      w = ((w & 0x00FF00FFu) << 8) | ((w >> 8) & 0x00FF00FFu);
      std::memcpy(p + 4 * i, &w, 4);
    }
  } else if (layout == Layout::N64) {
    for (std::size_t i = 0; i < words; ++i) {
      std::uint32_t w;
      std::memcpy(&w, p + 4 * i, 4);
      w = __builtin_bswap32(w);
      std::memcpy(p + 4 * i, &w, 4);
    }
  }
}

std::string hex(const unsigned char* md, unsigned len) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned i = 0; i < len; ++i) {
    out += HEX[md[i] >> 4];
    out += HEX[md[i] & 15];
  }
  return out;
}

std::string size_error(std::size_t n) {
  return fmt::format("file is too small or misaligned to be an N64 ROM ({} bytes)", n);
}

std::string magic_error(const std::uint8_t* b) {
  return fmt::format("not an N64 ROM (unknown header magic [{:02x}, {:02x}, {:02x}, {:02x}])", b[0], b[1], b[2], b[3]);
}

template <class Bytes>
Result<Bytes> check_digest(Bytes bytes, const std::string& digest) {
  if (digest != US_ROM_SHA1) {
    return fail(
        fmt::format("unsupported ROM (sha1 {}); only Helvane 64 (USA) is supported, expected {}", digest, US_ROM_SHA1));
  }
  return bytes;
}

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Reads the rest of an open ROM file of `size` bytes (4 already read into bytes) on a helper thread,
// which also brings each part into big-endian order as it arrives, while this thread hashes what is
// ready, so that reading and hashing overlap. Returns the digest, or nothing when the file did not
// hold exactly `size` bytes (then `bytes` holds what was read, in the file's own order, and `filled`
// its length); errno is kept in `err`.
struct StreamResult {
  bool complete = false;
  std::string digest;
  std::size_t filled = 0;
  int err = 0;
};

StreamResult read_and_hash(std::FILE* file, RomBytes& bytes, Layout layout) {
  // Small enough that hashing starts soon after the first read, large enough that the reads and
  // the hand-overs cost little.
  constexpr std::size_t CHUNK = 256 << 10;
  // The reader's word: the length read and normalised (whole words), with DONE once it has stopped.
  constexpr std::uint32_t DONE = 1u << 31;
  static_assert(MAX_ROM_SIZE < DONE);
  const std::size_t size = bytes.size();
  std::uint8_t* data = bytes.data();
  std::atomic<std::uint32_t> ready{0};
  std::size_t filled = 4;  // written by the reader before DONE
  int err = 0;             // the same

  std::thread reader([&] {
    std::size_t at = 4, normalised = 0;
    auto publish = [&](std::uint32_t flags) {
      const std::size_t words = at / 4 * 4;
      normalise_words(layout, data + normalised, (words - normalised) / 4);
      normalised = words;
      ready.store(static_cast<std::uint32_t>(normalised) | flags, std::memory_order_release);
      ready.notify_one();
    };
    int e = 0;
    while (at < size) {
      const std::size_t n = std::fread(data + at, 1, std::min(CHUNK, size - at), file);
      if (n == 0) {
        if (std::ferror(file)) e = errno;
        break;
      }
      at += n;
      if (at < size) publish(0);
    }
    filled = at;
    err = e;
    publish(DONE);
  });

  std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  std::size_t hashed = 0;
  for (;;) {
    const std::uint32_t word = ready.load(std::memory_order_acquire);
    const std::size_t avail = word & ~DONE;
    if (avail > hashed) {
      EVP_DigestUpdate(ctx.get(), data + hashed, avail - hashed);
      hashed = avail;
    } else if (word & DONE) {
      break;
    } else {
      ready.wait(word, std::memory_order_acquire);
    }
  }
  reader.join();

  StreamResult r;
  r.filled = filled;
  r.err = err;
  std::uint8_t probe;
  if (err == 0 && filled == size && std::fread(&probe, 1, 1, file) == 0 && !std::ferror(file)) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), md, &len);
    r.complete = true;
    r.digest = hex(md, len);
    return r;
  }
  if (err == 0 && std::ferror(file)) r.err = errno;
  // Not the file measured at the start: undo the normalisation so the caller can start over.
  normalise_words(layout, data, hashed / 4);
  if (r.err == 0 && filled == size) {
    bytes.push_back(probe);  // the file grew: keep the byte that showed it
    r.filled = size + 1;
  }
  return r;
}

// The size rule, byte-order normalisation in place and the digest check, on either buffer.
template <class Bytes>
Result<Bytes> check_bytes(Bytes bytes) {
  if (bytes.size() < MIN_ROM_SIZE || bytes.size() % 4 != 0) return fail(size_error(bytes.size()));
  if (!normalise_byte_order(bytes)) return fail(magic_error(bytes.data()));
  const std::string digest = sha1_hex(bytes);
  return check_digest(std::move(bytes), digest);
}

Result<RomBytes> check_image(RomBytes bytes) { return check_bytes(std::move(bytes)); }

Result<RomBytes> read_zip_image(const std::filesystem::path& path, std::FILE* file) {
  const std::string shown = kelo::printable(path);
  const std::string reading = fmt::format("reading zip archive {}", shown);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_filep_create(file, 0, -1, &err);
  if (!src) {
    std::fclose(file);
    Error failed = zip_failure(reading, &err);
    zip_error_fini(&err);
    return fail(std::move(failed));
  }
  zip_t* za = open_zip_for_reading(src, &err);  // the file goes with the source
  if (!za) {
    Error failed = zip_failure(reading, &err);
    zip_error_fini(&err);
    return fail(std::move(failed));
  }
  zip_error_fini(&err);
  return read_archive(shown, za);
}

}  // namespace

bool normalise_byte_order(std::span<std::uint8_t> bytes) {
  if (bytes.size() < 4) return false;
  const Layout layout = layout_of(bytes.data());
  if (layout == Layout::Unknown) return false;
  normalise_words(layout, bytes.data(), bytes.size() / 4);
  return true;
}

std::string sha1_hex(std::span<const std::uint8_t> bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha1(), nullptr);
  return hex(md, len);
}

Result<std::vector<std::uint8_t>> check_rom(std::vector<std::uint8_t> bytes) { return check_bytes(std::move(bytes)); }

Result<std::vector<std::uint8_t>> read_rom(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return fail(io_error(fmt::format("reading ROM {}", kelo::printable(path)), errno));
  return as_vector(read_rom_image(path, f));
}

Result<RomBytes> read_rom_image(const std::filesystem::path& path, std::FILE* opened) {
  const std::string shown = kelo::printable(path);
  const std::string reading = fmt::format("reading ROM {}", shown);
  File file(opened);

  std::uint8_t magic[4];
  const std::size_t got = std::fread(magic, 1, 4, file.get());
  if (got < 4 && std::ferror(file.get())) return fail(io_error(reading, errno));
  if (got < 4) return fail(fmt::format("file is too small to be an N64 ROM ({} bytes): {}", got, shown));

  if (std::memcmp(magic, ZIP_SIGNATURE, 4) == 0) return read_zip_image(path, file.release());

  // The size of the file opened (not of whatever the path names by now), the stream left after the
  // magic; a stream that cannot seek (a pipe) counts as empty and is read to its end.
  std::uint64_t size = 0;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) {
    const long end = std::ftell(file.get());
    if (end < 0 || std::fseek(file.get(), 4, SEEK_SET) != 0) return fail(io_error(reading, errno));
    size = std::uint64_t(end);
  }
  if (size > MAX_ROM_SIZE) return fail(fmt::format("{} is too large to be an N64 ROM ({} bytes)", shown, size));

  // One allocation sized by the file, left unset until the reads fill it.
  RomBytes bytes(std::max<std::uint64_t>(size, 4));
  std::memcpy(bytes.data(), magic, 4);
  std::size_t filled = 4;

  // A file of a valid size and layout is normalised and hashed while it is read; the checks come
  // out exactly as check_rom's would on the whole buffer.
  const Layout layout = layout_of(magic);
  if (size >= MIN_ROM_SIZE && size % 4 == 0 && layout != Layout::Unknown) {
    StreamResult r = read_and_hash(file.get(), bytes, layout);
    if (r.err) return fail(io_error(reading, r.err));
    if (r.complete) return check_digest(std::move(bytes), r.digest);
    filled = r.filled;  // the file changed while it was read: read the rest plainly
    bytes.resize(std::max<std::size_t>(bytes.size(), filled));
  }

  // A file that grows while it is read is still cut at the limit.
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
  return check_image(std::move(bytes));
}

Result<std::vector<std::uint8_t>> read_zip(const std::filesystem::path& path, std::FILE* file) {
  return as_vector(read_zip_image(path, file));
}

Result<std::vector<std::uint8_t>> read_zip_bytes(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string shown = kelo::printable(name);
  const std::string reading = fmt::format("reading zip archive {}", shown);
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    Error failed = zip_failure(reading, &err);
    zip_error_fini(&err);
    return fail(std::move(failed));
  }
  zip_t* za = open_zip_for_reading(src, &err);
  if (!za) {
    Error failed = zip_failure(reading, &err);
    zip_error_fini(&err);
    return fail(std::move(failed));
  }
  zip_error_fini(&err);
  return as_vector(read_archive(shown, za));
}

}  // namespace kelo_rom
