/*
 * Builds the input files of the ROM tests. TempDir gives each test its own folder, and make_zip
 * writes an archive byte by byte: the members go straight to the output while their directory
 * entries gather in a second buffer, which is appended after the last member and followed by the
 * end records. The small le helpers append every multi-byte number low byte first, as the zip
 * format wants it.
 */
#include "support/rom_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <fstream>

namespace kelo_test {
namespace fs = std::filesystem;

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  // The pid keeps test processes running at once apart, the counter the folders within one
  // process.
  path_ = fs::path(testing::TempDir()) / ("kelo_rom_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  // An earlier process with the same pid may have left a folder of this name.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& name, const Bytes& bytes) const {
  const fs::path p = path_ / name;
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return p;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_sparse(const fs::path& path, std::uint64_t size, const Bytes& head) {
  {
    // The inner block closes the stream, so head is on disk before the resize. A size below head's
    // length cuts head short.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  }
  fs::resize_file(path, size);
}

namespace {

void le16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
void le64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

Bytes raw_deflate(const Bytes& data) {
  z_stream z{};
  // Negative window bits give a bare deflate stream without zlib's header and checksum, which is
  // the form zip stores.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound is the worst case for this input, so a single deflate call with Z_FINISH can
  // complete the stream.
  Bytes out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

Bytes make_zip(const std::vector<ZipMember>& members, bool force_zip64) {
  Bytes out, central;
  bool any64 = force_zip64;
  for (const ZipMember& m : members) {
    any64 = any64 || m.zip64;
    const Bytes body = m.deflate ? raw_deflate(m.data) : m.data;
    // The checksum covers the uncompressed data, also for a deflated member.
    const std::uint32_t crc = m.crc ? *m.crc : std::uint32_t(crc32(0, m.data.data(), uInt(m.data.size())));
    const std::uint64_t usize = m.usize ? *m.usize : m.data.size();
    // The compressed size is the true length of body; only the uncompressed size, checksum and
    // method can be declared falsely.
    const std::uint64_t csize = body.size();
    const std::uint16_t method = m.method_override != 0xFFFF ? m.method_override : (m.deflate ? 8 : 0);
    // Bit 0 only declares encryption, the body stays as it is. Bit 11 (0x800) marks name and
    // comment as UTF-8.
    const std::uint16_t flags = (m.encrypted ? 1 : 0) | 0x800;
    const std::uint16_t version = m.zip64 ? 45 : 20;
    const std::uint64_t local_at = out.size();

    Bytes local_extra;
    // The zip64 field, id 1, carries the real sizes, while the 32-bit fields hold 0xFFFFFFFF to
    // point there. Here it has two 8-byte values, 16 bytes; the directory entry adds the local
    // header's offset, 24 bytes.
    if (m.zip64) {
      le16(local_extra, 1);
      le16(local_extra, 16);
      le64(local_extra, usize);
      le64(local_extra, csize);
    }
    local_extra.insert(local_extra.end(), m.extra.begin(), m.extra.end());
    le32(out, 0x04034b50);
    le16(out, version);
    le16(out, flags);
    le16(out, method);
    le16(out, 0);       // time
    le16(out, 0x2821);  // date 2000-01-01
    le32(out, crc);
    le32(out, m.zip64 ? 0xFFFFFFFF : std::uint32_t(csize));
    le32(out, m.zip64 ? 0xFFFFFFFF : std::uint32_t(usize));
    le16(out, std::uint32_t(m.name.size()));
    le16(out, std::uint32_t(local_extra.size()));
    out.insert(out.end(), m.name.begin(), m.name.end());
    out.insert(out.end(), local_extra.begin(), local_extra.end());
    out.insert(out.end(), body.begin(), body.end());

    Bytes extra;
    if (m.zip64) {
      le16(extra, 1);
      le16(extra, 24);
      le64(extra, usize);
      le64(extra, csize);
      le64(extra, local_at);
    }
    extra.insert(extra.end(), m.extra.begin(), m.extra.end());
    le32(central, 0x02014b50);
    // The high byte 3 names Unix as the making system, the low byte 45 stands for zip version 4.5.
    le16(central, 45 | (3 << 8));
    le16(central, version);
    le16(central, flags);
    le16(central, method);
    le16(central, 0);
    le16(central, 0x2821);
    le32(central, crc);
    le32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(csize));
    le32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(usize));
    le16(central, std::uint32_t(m.name.size()));
    le16(central, std::uint32_t(extra.size()));
    le16(central, std::uint32_t(m.comment.size()));
    le16(central, 0);  // disk
    le16(central, 0);  // internal attributes
    // 0x10 is the DOS directory attribute, for names that end in a slash.
    le32(central, m.name.ends_with("/") ? 0x10 : 0);
    le32(central, m.zip64 ? 0xFFFFFFFF : std::uint32_t(local_at));
    central.insert(central.end(), m.name.begin(), m.name.end());
    central.insert(central.end(), extra.begin(), extra.end());
    central.insert(central.end(), m.comment.begin(), m.comment.end());
  }
  const std::uint64_t cd_at = out.size();
  out.insert(out.end(), central.begin(), central.end());
  const std::uint64_t n = members.size();
  if (any64) {
    const std::uint64_t eocd64_at = out.size();
    le32(out, 0x06064b50);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    le64(out, 44);
    le16(out, 45);
    le16(out, 45);
    le32(out, 0);
    le32(out, 0);
    le64(out, n);
    le64(out, n);
    le64(out, central.size());
    le64(out, cd_at);
    // The locator lets a reader that found the classic end record go on to the zip64 one.
    le32(out, 0x07064b50);
    le32(out, 0);
    le64(out, eocd64_at);
    le32(out, 1);
  }
  le32(out, 0x06054b50);
  le16(out, 0);
  le16(out, 0);
  // With zip64, the count, size and offset are all ones, which sends the reader to the zip64
  // record.
  le16(out, any64 ? 0xFFFF : std::uint32_t(n));
  le16(out, any64 ? 0xFFFF : std::uint32_t(n));
  le32(out, any64 ? 0xFFFFFFFF : std::uint32_t(central.size()));
  le32(out, any64 ? 0xFFFFFFFF : std::uint32_t(cd_at));
  le16(out, 0);
  return out;
}

Bytes archiver_extra_fields() {
  Bytes b;
  le16(b, 0x5455);  // extended timestamp: its flags (the modification time) and that time
  // Data lengths without the 4-byte field header: 1 + 4 = 5 here, 1 + 1 + 4 + 1 + 4 = 11 below.
  le16(b, 5);
  b.push_back(1);
  le32(b, 946684800);
  le16(b, 0x7875);  // Unix owners: version 1, then a 4-byte user id and a 4-byte group id
  le16(b, 11);
  b.push_back(1);
  b.push_back(4);
  le32(b, 1000);
  b.push_back(4);
  le32(b, 1000);
  return b;
}

fs::path demo_rom(const std::string& name) { return fs::path(KELO_BINARY_DIR) / "rom" / name; }

}  // namespace kelo_test
