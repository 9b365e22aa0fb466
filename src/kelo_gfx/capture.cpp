/*
 * Records what the display-list interpreter reads from guest memory during chosen tasks, saves it
 * to a file, and checks that the record alone reproduces the frame. interpret_task numbers the
 * tasks; for a listed one, RecordingMemory passes reads on to live memory and copies the answers
 * into a CaptureRecord. serialise turns the record into bytes for encode and write_capture, and
 * decode is its strict inverse, used by read_capture. CapturedMemory then answers the same reads
 * from the record, and same_draw_list compares the live and replayed lists. The capture list is
 * shared state without a lock, so it must be set before tasks run on other threads.
 */
#include "kelo_gfx/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

#include "kelo_base/log.h"
#include "kelo_base/utf8.h"

namespace kelo_gfx::capture {

namespace {

constexpr const char* LOG = "kelo_gfx::capture";
constexpr std::size_t WRITE_BUFFER = 8192;
constexpr std::size_t RESOLVE_RECORD = 9;
// A page record is the page number and then the page's bytes; decode divides by this size to test
// a declared count.
constexpr std::size_t PAGE_RECORD = 4 + PAGE_SIZE;

}  // namespace

// ---- Page maps ----

void PageMap::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  // Splits the bytes at page borders: 6 bytes at 0x1FFE put 2 in page 1 at offset 0xFFE and 4 at
  // the start of page 2. The shift by 12 matches the mask only while PAGE_SIZE is 4096. Addresses
  // wrap at 32 bits, and a later write replaces earlier bytes.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    const std::uint32_t offset = a & (PAGE_SIZE - 1);
    const std::size_t n = std::min<std::size_t>(PAGE_SIZE - offset, bytes.size() - i);
    auto& page = pages[a >> 12];
    // A new page starts zeroed, so its bytes that were never recorded read back as 0, like those
    // of a missing page.
    if (!page) page = std::make_unique<Page>(Page{});
    std::memcpy(page->data() + offset, bytes.data() + i, n);
    i += n;
  }
}

void PageMap::read(std::uint32_t address, std::span<std::uint8_t> out) const {
  std::size_t i = 0;
  while (i < out.size()) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    const std::uint32_t offset = a & (PAGE_SIZE - 1);
    const std::size_t n = std::min<std::size_t>(PAGE_SIZE - offset, out.size() - i);
    auto it = pages.find(a >> 12);
    if (it != pages.end()) std::memcpy(out.data() + i, it->second->data() + offset, n);
    else std::memset(out.data() + i, 0, n);
    i += n;
  }
}

// ---- Recording and captured memory ----

std::uint32_t RecordingMemory::read_u32(std::uint32_t address) {
  const std::uint32_t v = live_.read_u32(address);
  // Stored high byte first, the order in which CapturedMemory::read_u32 puts the value together
  // again. Words, halves and raw bytes go to separate maps, so a replay answers each kind of read
  // with what that kind returned.
  const std::uint8_t be[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                              static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  record_.words.write(address, be);
  return v;
}

void RecordingMemory::read_halves(std::uint32_t address, std::span<std::uint8_t> out) {
  live_.read_halves(address, out);
  record_.halves.write(address, out);
}

void RecordingMemory::read_bytes(std::uint32_t address, std::span<std::uint8_t> out) {
  live_.read_bytes(address, out);
  record_.raw.write(address, out);
}

std::optional<std::uint32_t> RecordingMemory::resolve(std::uint32_t address) {
  auto r = live_.resolve(address);
  // Failed lookups are recorded too, so the file keeps them as absent answers.
  record_.resolves[address] = r;
  return r;
}

std::uint32_t CapturedMemory::read_u32(std::uint32_t address) {
  std::uint8_t be[4];
  record_.words.read(address, be);
  return std::uint32_t{be[0]} << 24 | std::uint32_t{be[1]} << 16 | std::uint32_t{be[2]} << 8 | be[3];
}

void CapturedMemory::read_halves(std::uint32_t address, std::span<std::uint8_t> out) {
  record_.halves.read(address, out);
}

void CapturedMemory::read_bytes(std::uint32_t address, std::span<std::uint8_t> out) { record_.raw.read(address, out); }

std::optional<std::uint32_t> CapturedMemory::resolve(std::uint32_t address) {
  auto it = record_.resolves.find(address);
  // An address that was never asked for gets the same answer as one recorded as absent.
  if (it == record_.resolves.end()) return std::nullopt;
  return it->second;
}

// ---- The capture list ----

namespace {

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v = 1844674407370955161 the digit 5 gives
    // exactly UINT64_MAX and passes; for the digit 6 the limit drops to 1844674407370955160 and
    // the number is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::vector<std::uint64_t> parse_capture_list(std::string_view text) {
  std::vector<std::uint64_t> out;
  if (!kelo::is_utf8(text)) return out;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = kelo::trim_white_space(text.substr(0, comma));
    // A piece that is no number is skipped without an error: "3, x,+7" gives 3 and 7. Order and
    // duplicates are kept.
    if (auto v = parse_u64(piece)) out.push_back(*v);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

namespace {
std::vector<std::uint64_t> g_capture_list;
}  // namespace

void set_capture_list(std::vector<std::uint64_t> list) { g_capture_list = std::move(list); }

const std::vector<std::uint64_t>& capture_list() { return g_capture_list; }

// ---- The file format ----

namespace {

// Serialises a record into a byte sink in one pass.
template <class Put>
void serialise(const CaptureRecord& record, Put&& put) {
  auto u8 = [&](std::uint8_t v) { put(&v, 1); };
  auto u32 = [&](std::uint32_t v) {
    const std::uint8_t le[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    put(le, 4);
  };
  put(reinterpret_cast<const std::uint8_t*>(MAGIC.data()), MAGIC.size());
  u8(FORMAT_VERSION);
  u32(record.start);
  u8(record.wide_bracketed ? 1 : 0);

  // Sorted so that equal records give equal bytes whatever the map's own order, and because decode
  // refuses addresses that do not rise. The page numbers below are sorted for the same reason.
  std::vector<std::uint32_t> addresses;
  addresses.reserve(record.resolves.size());
  for (const auto& [a, r] : record.resolves) addresses.push_back(a);
  std::sort(addresses.begin(), addresses.end());
  u32(static_cast<std::uint32_t>(addresses.size()));
  for (std::uint32_t a : addresses) {
    const auto& r = record.resolves.at(a);
    u32(a);
    u8(r ? 1 : 0);
    // An absent answer is written as 0, the only value decode accepts beside a cleared flag.
    u32(r.value_or(0));
  }
  for (const PageMap* map : {&record.words, &record.halves, &record.raw}) {
    std::vector<std::uint32_t> numbers;
    numbers.reserve(map->pages.size());
    for (const auto& [n, p] : map->pages) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    u32(static_cast<std::uint32_t>(numbers.size()));
    for (std::uint32_t n : numbers) {
      u32(n);
      put(map->pages.at(n)->data(), PAGE_SIZE);
    }
  }
}

// A cursor over the encoded bytes, with integers low byte first. It does no bounds checks: the
// caller must test left() before each read, or the read runs past the end. take returns a pointer
// into the caller's bytes, valid only as long as they are.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : bytes_(b) {}
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t offset() const { return at_; }
  std::uint8_t u8() { return bytes_[at_++]; }
  std::uint32_t u32() {
    std::uint32_t v = std::uint32_t{bytes_[at_]} | std::uint32_t{bytes_[at_ + 1]} << 8 |
                      std::uint32_t{bytes_[at_ + 2]} << 16 | std::uint32_t{bytes_[at_ + 3]} << 24;
    at_ += 4;
    return v;
  }
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::uint8_t> encode(const CaptureRecord& record) {
  std::vector<std::uint8_t> out;
  serialise(record, [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

kelo::Result<CaptureRecord> decode(std::span<const std::uint8_t> bytes) {
  Reader r(bytes);
  if (r.left() < MAGIC.size() || std::memcmp(bytes.data(), MAGIC.data(), MAGIC.size()) != 0)
    return kelo::unexpected("not a display-list capture (bad magic)");
  r.take(MAGIC.size());
  if (r.left() < 1) return kelo::unexpected("truncated header (no version)");
  if (const std::uint8_t v = r.u8(); v != FORMAT_VERSION)
    return kelo::unexpected(fmt::format("unsupported capture version {} (expected {})", v, FORMAT_VERSION));
  // Start address (4), flag (1) and resolve count (4).
  if (r.left() < 9) return kelo::unexpected("truncated header");
  CaptureRecord record;
  record.start = r.u32();
  const std::uint8_t wide = r.u8();
  if (wide > 1) return kelo::unexpected(fmt::format("bad wide_bracketed flag {} at offset 12", wide));
  record.wide_bracketed = wide == 1;

  const std::uint32_t count = r.u32();
  // Dividing avoids the overflow that count * 9 could cause. With 20 bytes left there is room for
  // 20 / 9 = 2 records, so a count of 3 is refused. Once this passes, the loop can read its
  // records without further length checks.
  if (r.left() / RESOLVE_RECORD < count)
    return kelo::unexpected(
        fmt::format("truncated resolve records: {} declared, room for {}", count, r.left() / RESOLVE_RECORD));
  std::optional<std::uint32_t> last;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = r.offset();
    const std::uint32_t address = r.u32();
    const std::uint8_t present = r.u8();
    const std::uint32_t answer = r.u32();
    // Strictly rising addresses also rule out duplicates, so the emplace below always inserts.
    if (last && address <= *last)
      return kelo::unexpected(fmt::format("resolve record at offset {}: address {:#x} out of order", at, address));
    if (present > 1)
      return kelo::unexpected(fmt::format("resolve record at offset {}: bad present flag {}", at, present));
    if (!present && answer != 0)
      return kelo::unexpected(fmt::format("resolve record at offset {}: absent answer {:#x} is not 0", at, answer));
    last = address;
    record.resolves.emplace(address, present ? std::optional<std::uint32_t>(answer) : std::nullopt);
  }

  const char* names[3] = {"words", "halves", "raw"};
  PageMap* maps[3] = {&record.words, &record.halves, &record.raw};
  for (int s = 0; s < 3; ++s) {
    if (r.left() < 4) return kelo::unexpected(fmt::format("truncated {} section: no page count", names[s]));
    const std::uint32_t pages = r.u32();
    if (r.left() / PAGE_RECORD < pages)
      return kelo::unexpected(
          fmt::format("truncated {} section: {} pages declared, room for {}", names[s], pages, r.left() / PAGE_RECORD));
    std::optional<std::uint32_t> prev;
    for (std::uint32_t i = 0; i < pages; ++i) {
      const std::size_t at = r.offset();
      const std::uint32_t number = r.u32();
      // 0xFFFFF is the highest page of a 32-bit address: 0xFFFFFFFF >> 12.
      if (number > 0xFFFFF || (prev && number <= *prev))
        return kelo::unexpected(
            fmt::format("{} section: page {:#x} at offset {} out of order or out of range", names[s], number, at));
      prev = number;
      auto page = std::make_unique<PageMap::Page>();
      std::memcpy(page->data(), r.take(PAGE_SIZE), PAGE_SIZE);
      maps[s]->pages.emplace(number, std::move(page));
    }
  }
  if (r.left() != 0) return kelo::unexpected(fmt::format("{} bytes after the raw section", r.left()));
  return record;
}

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

kelo::Status write_capture(const CaptureRecord& record, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return kelo::unexpected(errno_text(errno));
  std::vector<std::uint8_t> buffer;
  buffer.reserve(WRITE_BUFFER);
  int error = 0;
  // The first error is kept. After it, flush only empties the buffer, so serialise can run to its
  // end without writing more.
  auto flush = [&] {
    if (!error && !buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), f) != buffer.size())
      error = errno ? errno : EIO;
    buffer.clear();
  };
  serialise(record, [&](const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      // k is at least 1, since a full buffer is flushed at once; data longer than the free space
      // is split over several flushes.
      const std::size_t k = std::min(n, WRITE_BUFFER - buffer.size());
      buffer.insert(buffer.end(), p, p + k);
      p += k;
      n -= k;
      if (buffer.size() == WRITE_BUFFER) flush();
    }
  });
  flush();
  // Closing writes out what stdio still holds, so a full disk may show up only here. An earlier
  // error takes precedence.
  if (std::fclose(f) != 0 && !error) error = errno ? errno : EIO;
  if (error) return kelo::unexpected(errno_text(error));
  return {};
}

kelo::Result<CaptureRecord> read_capture(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return kelo::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[WRITE_BUFFER];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  // Tells a read error from the end of the file, and must be asked before fclose ends the stream.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return kelo::unexpected(fmt::format("{}: read error", path));
  auto record = decode(bytes);
  if (!record) return kelo::unexpected(fmt::format("{}: {}", path, record.error()));
  return record;
}

// ---- The replay check ----

namespace {

// Compares by value, not by bits: 0.0 equals -0.0, while a NaN differs even from itself and so
// makes the draws differ.
bool same_vec(const float* a, const float* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

bool same_draw(const Draw& a, const Draw& b) {
  if (a.first != b.first || a.count != b.count || a.is_triangle != b.is_triangle || a.hud != b.hud ||
      a.hud_element != b.hud_element || a.anchor != b.anchor || a.vanchor != b.vanchor)
    return false;
  if (!same_pipeline(a.pipeline, b.pipeline) || !same_uniforms(a.uniforms, b.uniforms) ||
      !same_textures(a.tex0, a.tex1, b.tex0, b.tex1))
    return false;
  if (!same_vec(a.scissor.data(), b.scissor.data(), 4) || a.kind != b.kind ||
      !same_vec(a.band_y.data(), b.band_y.data(), 2))
    return false;
  // The horizontal band counts only for FullWidth draws; for other kinds a difference in it is
  // ignored.
  if (a.kind == DrawKind::FullWidth && !same_vec(a.band_x.data(), b.band_x.data(), 2)) return false;
  // Only the value 1 means active. The rectangles are compared when both draws are active, so
  // leftover coordinates of inactive ones do not matter.
  const bool sa = a.split_view.active == 1, sb = b.split_view.active == 1;
  if (sa != sb) return false;
  if (sa) {
    const float ra[4] = {a.split_view.x0, a.split_view.y0, a.split_view.x1, a.split_view.y1};
    const float rb[4] = {b.split_view.x0, b.split_view.y0, b.split_view.x1, b.split_view.y1};
    if (!same_vec(ra, rb, 4)) return false;
  }
  return true;
}

}  // namespace

bool same_draw_list(const DrawList& a, const DrawList& b) {
  if (a.vertices.size() != b.vertices.size() || a.draws.size() != b.draws.size()) return false;
  // Each vertex is compared as 14 floats in a row, so a change to the vertex layout must be
  // matched here.
  for (std::size_t i = 0; i < a.vertices.size(); ++i)
    if (!same_vec(reinterpret_cast<const float*>(&a.vertices[i]), reinterpret_cast<const float*>(&b.vertices[i]), 14))
      return false;
  for (std::size_t i = 0; i < a.draws.size(); ++i)
    if (!same_draw(a.draws[i], b.draws[i])) return false;
  return true;
}

// ---- Task interpretation ----

DrawList interpret_task_with(interp::Interp& interp, memory::GuestMemory& memory, std::uint32_t start,
                             const std::vector<std::uint64_t>& list, std::atomic<std::uint64_t>& counter) {
  // With no list the counter stays untouched, so tasks run before a list is set are not numbered.
  if (list.empty()) return interp::build_draw_list(interp, memory, start);
  // fetch_add returns the old value, so the first task is number 1 and a 0 in the list never
  // matches.
  const std::uint64_t n = counter.fetch_add(1) + 1;
  if (std::find(list.begin(), list.end(), n) == list.end()) return interp::build_draw_list(interp, memory, start);

  RecordingMemory recording(memory);
  DrawList live = interp::build_draw_list(interp, recording, start);
  CaptureRecord record = recording.take_record();
  record.start = start;
  record.wide_bracketed = interp.wide_bracketed;

  std::error_code ec;
  // The error is ignored here: if the directory is missing, opening the file fails and
  // write_capture reports it.
  std::filesystem::create_directories("tmp", ec);
  const std::string path = fmt::format("tmp/dl_capture_{}.bin", n);
  if (auto written = write_capture(record, path)) kelo::log::info(LOG, "DL capture: task {} → {}", n, path);
  else kelo::log::warn(LOG, "DL capture {}: {}", path, written.error());

  DrawList replayed;
  {
    // The replay uses the record in memory, not the file, so it runs even when the write failed.
    // Only wide_bracketed is carried over; a frame that depends on other state left in interp by
    // earlier tasks can therefore show up as a difference.
    interp::Interp fresh;
    fresh.wide_bracketed = record.wide_bracketed;
    CapturedMemory captured(record);
    replayed = interp::build_draw_list(fresh, captured, start);
  }
  if (!same_draw_list(live, replayed)) kelo::log::warn(LOG, "DL capture {}: replay differs from the live frame", path);
  return live;
}

DrawList interpret_task(interp::Interp& interp, memory::GuestMemory& memory, std::uint32_t start) {
  // One counter for the whole process, so task numbers run on across all interpreters that come
  // through here.
  static std::atomic<std::uint64_t> counter{0};
  return interpret_task_with(interp, memory, start, capture_list(), counter);
}

}  // namespace kelo_gfx::capture
