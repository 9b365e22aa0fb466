// Display-list capture: the capture list, page maps, the recording and captured memories, the
// "KELODLC" file and its refusal of damaged files, and the capture of a demo-style task replayed
// through a fresh interpreter.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "demo_image.h"
#include "fixture.h"
#include "kelo_gfx/capture.h"

using namespace kelo_gfx;
using namespace kelo_gfx::capture;
using kelo_test::Image;
namespace fs = std::filesystem;

namespace {

// Live memory over an image: addresses are masked into it. By default resolve answers a OR
// 0x80000000, as the game host's memory does; a table of answers replaces that (absent elsewhere).
class LiveMemory final : public memory::GuestMemory {
 public:
  explicit LiveMemory(const Image& image) : bytes_(image.bytes) {}
  // Giving a table, even an empty one, sets table_, so an address missing from it resolves to
  // nullopt. With `{}` nothing resolves at all, which differs from the one-argument constructor,
  // where every address resolves.
  LiveMemory(const Image& image, std::unordered_map<std::uint32_t, std::uint32_t> answers)
      : bytes_(image.bytes), answers_(std::move(answers)), table_(true) {}
  // Joins the bytes big-endian, lowest address on top: 11 22 33 44 reads as 0x11223344. It goes
  // through copy, so masking and zero fill apply to words too.
  std::uint32_t read_u32(std::uint32_t a) override {
    std::uint8_t b[4];
    copy(a, b);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
  }
  void read_halves(std::uint32_t a, std::span<std::uint8_t> out) override { copy(a, out); }
  void read_bytes(std::uint32_t a, std::span<std::uint8_t> out) override { copy(a, out); }
  std::optional<std::uint32_t> resolve(std::uint32_t a) override {
    if (!table_) return a | 0x80000000u;
    auto it = answers_.find(a);
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void copy(std::uint32_t a, std::span<std::uint8_t> out) const {
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The mask keeps the low 29 bits, so 0x80001000 and 0x1000 reach the same image byte. A
      // segment address such as 0x06000000 keeps its value, falls beyond a small image and reads
      // as zero.
      const std::size_t at = (a + i) & 0x1FFFFFFF;
      out[i] = at < bytes_.size() ? bytes_[at] : 0;
    }
  }
  // A reference, not a copy: the Image passed in must outlive this object.
  const std::vector<std::uint8_t>& bytes_;
  std::unordered_map<std::uint32_t, std::uint32_t> answers_;
  bool table_ = false;
};

// Runs the test in a fresh empty current folder.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // Process id and test name keep test processes that run side by side apart. The captures go to
    // the relative path tmp/, so changing into this folder is what contains them.
    dir_ = fs::temp_directory_path() / fmt::format("kelo_capture_{}_{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same name may have left; a stale capture file would
    // upset the checks on whether a file exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leave the folder before deleting it, so the process never stands in a removed folder and the
    // next test can read its current path.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they index into it.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

// A bad piece is dropped alone and its neighbours survive, in the order written: "+7,,-1,0x5,5"
// gives 7 then 5. A number past 64 bits is dropped, not clamped, and "1 2" is one bad piece, not
// two numbers. Text that isn't valid as a whole is the exception: it gives an empty list even
// though the 4 in it could be read.
TEST(CaptureList, ParsesCommaSeparatedNumbersSkippingBadPieces) {
  const struct {
    std::string_view text;
    std::vector<std::uint64_t> list;
  } cases[] = {
      {"3, 10,x12", {3, 10}},
      {"3,10,12", {3, 10, 12}},
      {" 3 ,\t10 , 12 ", {3, 10, 12}},
      {"+7,,-1,0x5,5", {7, 5}},
      {"18446744073709551615,18446744073709551616", {18446744073709551615ull}},
      {"", {}},
      {"1 2,4", {4}},
      {"\xff\xfe,4", {}},             // not valid text
      {"3,\u00a010\u3000", {3, 10}},  // Unicode white space around an entry
  };
  for (const auto& c : cases) EXPECT_EQ(parse_capture_list(c.text), c.list) << c.text;
  // A space inside a piece and a letter: 3, a space and 10, the letter x and 12.
  EXPECT_EQ(parse_capture_list("3, 10,x 12"), (std::vector<std::uint64_t>{3, 10}));
  EXPECT_EQ(parse_capture_list("3, 10,12 "), (std::vector<std::uint64_t>{3, 10, 12}));
}

TEST(PageMap, ReadsAcrossPageBordersAndMissingPagesAsZero) {
  PageMap map;
  const std::uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  // Pages are 4096 bytes, numbered by address / 0x1000. Address 0x1FFD is offset 0xFFD of page 1,
  // so 1, 2, 3 fill its end and 4, 5, 6 start page 2 at offset 0.
  map.write(0x1FFD, data);  // three bytes in page 1, three in page 2
  ASSERT_EQ(map.pages.size(), 2u);
  EXPECT_EQ((*map.pages.at(1))[0xFFD], 1);
  EXPECT_EQ((*map.pages.at(2))[2], 6);

  std::uint8_t out[8];
  // Reads 0x1FFC to 0x2003, one byte more than was written on either side, to show that untouched
  // bytes of a page that exists are zero as well.
  map.read(0x1FFC, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 8), (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 0}));

  PageMap only_first;
  only_first.write(0x2FFE, std::span<const std::uint8_t>(data, 2));
  map.read(0x2FFE, out);  // the next page is missing: zeros
  only_first.read(0x2FFE, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{1, 2, 0, 0}));

  PageMap wrap;  // a write at the top of the address space wraps to 0
  // 0xFFFFFFFF is offset 0xFFF of page 0xFFFFF, the last one; the second byte's address overflows
  // 32 bits and lands at offset 0 of page 0.
  wrap.write(0xFFFFFFFF, std::span<const std::uint8_t>(data, 2));
  EXPECT_EQ((*wrap.pages.at(0xFFFFF))[0xFFF], 1);
  EXPECT_EQ((*wrap.pages.at(0))[0], 2);
}

TEST(RecordingMemory, KeepsEachOperationsAnswersInItsOwnSection) {
  Image img(0x100);
  img.u32(0x10, 0x11223344);
  img.u32(0x20, 0xAABBCCDD);
  LiveMemory live(img);
  RecordingMemory rec(live);
  // From here each kind of access is made on chosen addresses: 0x10 as a word and as raw bytes,
  // 0x20 as halves only. The checks below rely on that split, so another read here could make them
  // fail.
  EXPECT_EQ(rec.read_u32(0x10), 0x11223344u);
  std::uint8_t b[4];
  rec.read_bytes(0x10, b);
  rec.read_halves(0x20, b);
  EXPECT_EQ(rec.resolve(0x06000010), 0x86000010u);
  CaptureRecord r = rec.take_record();

  CapturedMemory cap(r);
  EXPECT_EQ(cap.read_u32(0x10), 0x11223344u);
  std::uint8_t out[4];
  cap.read_bytes(0x10, out);
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44}));
  cap.read_halves(0x20, out);
  EXPECT_EQ(out[0], 0xAA);
  cap.read_halves(0x10, out);  // never read as halves: zeros
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(cap.read_u32(0x20), 0u);  // read as halves only
  EXPECT_EQ(cap.resolve(0x06000010), 0x86000010u);
  // Live memory would answer 0x86000014 here. The captured memory repeats recorded answers and
  // doesn't apply the live rule to an address nobody asked about.
  EXPECT_EQ(cap.resolve(0x06000014), std::nullopt);

  r.resolves[0x07000000] = std::nullopt;  // recorded as absent stays absent
  EXPECT_EQ(cap.resolve(0x07000000), std::nullopt);
}

TEST_F(InTempDir, EndDlTaskFileHasTheDocumentedLayout) {
  Image img(0x2000);
  img.gfx(0x1000, {gsSPEndDisplayList()});
  LiveMemory live(img);
  interp::Interp in;
  std::atomic<std::uint64_t> counter{0};
  // The counter starts at 0 and the first task gets number 1, so the list {1} picks this call.
  interpret_task_with(in, live, 0x80001000, {1}, counter);

  const auto bytes = file_bytes("tmp/dl_capture_1.bin");
  // 17 bytes of header (magic 7, version 1, start 4, wide flag 1, resolve count 4), one 9-byte
  // resolve, a words section of 4 + 4 + 4096, then two 4-byte page counts: 17 + 9 + 4104 + 8 =
  // 4138.
  ASSERT_EQ(bytes.size(), 4138u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 7), "KELODLC");
  // The format's own numbers are little-endian, so 00 10 00 80 is 0x80001000. The resolve record
  // is address, present flag and answer; both addresses are equal because live memory only sets a
  // top bit that is already set.
  const std::vector<std::uint8_t> head(bytes.begin() + 7, bytes.begin() + 26);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{1, 0x00, 0x10, 0x00, 0x80, 0, 1, 0, 0, 0,  // version, start, wide, R
                                             0x00, 0x10, 0x00, 0x80, 1, 0x00, 0x10, 0x00, 0x80}));
  const std::vector<std::uint8_t> words(bytes.begin() + 26, bytes.begin() + 34);
  EXPECT_EQ(words, (std::vector<std::uint8_t>{1, 0, 0, 0, 0x01, 0x00, 0x08, 0x00}));  // P = 1, page 0x80001
  EXPECT_EQ(bytes[34], 0xB8);  // G_ENDDL, big-endian at offset 0 of the page
  // The page counts of the halves and raw sections, both 0: an end command alone causes no such
  // reads.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 8, bytes.end()), (std::vector<std::uint8_t>(8, 0)));

  auto back = decode(bytes);
  ASSERT_TRUE(back) << back.error();
  // Encoding the decoded record must give the same bytes, so decode loses nothing and encode has
  // one fixed order.
  EXPECT_EQ(encode(*back), bytes);
}

TEST_F(InTempDir, OnlyListedTasksAreCapturedAndReplayMatchesLive) {
  const Image img = kelo_test::demo_image();
  interp::Interp in;
  in.wide_bracketed = true;
  std::atomic<std::uint64_t> counter{0};
  kelo_test::LogCapture log({"kelo_gfx::capture"}, spdlog::level::info);

  std::vector<DrawList> lives;
  // The same task runs three times with one interpreter and one counter, so only its number
  // decides whether it is captured. The file must appear at task 2 and still be there after task
  // 3.
  for (int task = 1; task <= 3; ++task) {
    LiveMemory live(img, {});
    lives.push_back(interpret_task_with(in, live, 0x1000, {2}, counter));
    EXPECT_EQ(fs::exists("tmp/dl_capture_2.bin"), task >= 2) << task;
  }
  EXPECT_FALSE(fs::exists("tmp/dl_capture_1.bin"));
  EXPECT_FALSE(fs::exists("tmp/dl_capture_3.bin"));
  ASSERT_FALSE(lives[1].draws.empty());
  EXPECT_EQ(log.count("info DL capture: task 2 → tmp/dl_capture_2.bin"), 1u);
  // The log also takes warnings, and a replay that differs would add one. A single line therefore
  // shows that the check made during capture passed.
  EXPECT_EQ(log.lines().size(), 1u) << "the replay must not differ";

  // The file read back replays, on a fresh interpreter and without the live memory, to the same list.
  auto record = read_capture("tmp/dl_capture_2.bin");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->start, 0x1000u);
  EXPECT_TRUE(record->wide_bracketed);
  interp::Interp fresh;
  // The flag is a setting of the interpreter and not something it reads from memory, so a replay
  // must take it from the record before building the list.
  fresh.wide_bracketed = record->wide_bracketed;
  CapturedMemory captured(*record);
  const DrawList replay = interp::build_draw_list(fresh, captured, record->start);
  EXPECT_TRUE(same_draw_list(replay, lives[1]));
  EXPECT_EQ(replay.vertices.size(), lives[1].vertices.size());
  EXPECT_EQ(replay.draws.size(), lives[1].draws.size());
  // same_draw_list ignores the texture map, so the number of textures needs its own check.
  EXPECT_EQ(replay.textures.size(), lives[1].textures.size());
}

TEST_F(InTempDir, ReplayUsesTheRecordedResolvesNotTheSegmentRule) {
  Image img(0x4000);
  img.gfx(0x2000, {gsSPVertex(0x06000000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
  Vtx v[3] = {};
  for (int i = 0; i < 3; ++i) {
    v[i].ob[0] = static_cast<std::int16_t>(10 * i);
    // Gives the points (0, 5), (10, 25) and (20, 5), a triangle with an area, with values that
    // can't be taken for the zeros of missing memory.
    v[i].ob[1] = static_cast<std::int16_t>(5 + 20 * (i & 1));
    v[i].cn[3] = 255;
  }
  img.vtx(0x3000, {v[0], v[1], v[2]});
  // The three 8-byte commands at 0x2000, 0x2008 and 0x2010 resolve to themselves, and the segment
  // address leads to the vertices at 0x3000. The table must cover them all, since other addresses
  // resolve to nothing.
  LiveMemory live(img, {{0x2000, 0x2000}, {0x2008, 0x2008}, {0x2010, 0x2010}, {0x06000000, 0x3000}});
  interp::Interp in;
  std::atomic<std::uint64_t> counter{0};
  kelo_test::LogCapture log({"kelo_gfx::capture"}, spdlog::level::warn);
  const DrawList dl = interpret_task_with(in, live, 0x2000, {1}, counter);
  ASSERT_EQ(dl.vertices.size(), 3u);
  EXPECT_TRUE(log.lines().empty());

  auto record = read_capture("tmp/dl_capture_1.bin");
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->resolves.at(0x06000000), 0x3000u);
  interp::Interp fresh;
  CapturedMemory captured(*record);
  EXPECT_TRUE(same_draw_list(interp::build_draw_list(fresh, captured, 0x2000), dl));

  // Without the recorded answers the segment rule reads the vertices from elsewhere.
  record->resolves.clear();
  interp::Interp other;
  CapturedMemory without(*record);
  EXPECT_FALSE(same_draw_list(interp::build_draw_list(other, without, 0x2000), dl));
}

// Memory whose answers change between reads of the same address, as memory the game writes while a
// task runs would: the record keeps the last answer, so the replay cannot match.
class ChangingMemory final : public memory::GuestMemory {
 public:
  explicit ChangingMemory(LiveMemory& inner) : inner_(inner) {}
  std::uint32_t read_u32(std::uint32_t a) override { return inner_.read_u32(a); }
  void read_halves(std::uint32_t a, std::span<std::uint8_t> out) override {
    inner_.read_halves(a, out);
    // The counter grows before the multiplication: the first read of halves adds 7 and the second
    // 14, wrapping at 256. Byte 1 is the low byte of the first big-endian value, and out must hold
    // at least two bytes.
    out[1] = static_cast<std::uint8_t>(out[1] + 7 * ++reads_);  // the first vertex's x moves
  }
  void read_bytes(std::uint32_t a, std::span<std::uint8_t> out) override { inner_.read_bytes(a, out); }
  std::optional<std::uint32_t> resolve(std::uint32_t a) override { return inner_.resolve(a); }

 private:
  LiveMemory& inner_;
  int reads_ = 0;
};

TEST_F(InTempDir, ReplayThatDiffersIsReportedAndTheLiveListReturned) {
  Image img(0x4000);
  // Loading the same vertices twice is what makes the replay fail: the record has room for one
  // answer per address, so both loads replay the later one. With a single load the record would
  // match the live frame.
  img.gfx(0x2000, {gsSPVertex(0x3000u, 3, 0), gsSP1Triangle(0, 1, 2, 0), gsSPVertex(0x3000u, 3, 0),
                   gsSP1Triangle(0, 1, 2, 0), gsSPEndDisplayList()});
  Vtx v[3] = {};
  v[1].ob[0] = 40;
  v[2].ob[1] = 40;
  img.vtx(0x3000, {v[0], v[1], v[2]});
  LiveMemory inner(img, {});
  ChangingMemory live(inner);
  interp::Interp in;
  std::atomic<std::uint64_t> counter{0};
  kelo_test::LogCapture log({"kelo_gfx::capture"}, spdlog::level::warn);
  const DrawList dl = interpret_task_with(in, live, 0x2000, {1}, counter);
  ASSERT_EQ(dl.vertices.size(), 6u);
  EXPECT_NE(dl.vertices[0].pos[0], dl.vertices[3].pos[0]) << "the live list is the one returned";
  // Compares the whole log, so exactly one warning may appear; the warn level keeps information
  // lines out of it.
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"warning DL capture tmp/dl_capture_1.bin: replay differs from the live frame"}));
}

TEST_F(InTempDir, UnwritableFolderWarnsAndStillReturnsTheLiveList) {
  { std::ofstream("tmp") << "a file where the folder should be"; }
  const Image img = kelo_test::demo_image();
  LiveMemory live(img, {});
  interp::Interp in;
  in.wide_bracketed = true;
  std::atomic<std::uint64_t> counter{0};
  // Listens from info up, so that a message claiming a written capture would be caught too; the
  // one line allowed is the warning.
  kelo_test::LogCapture log({"kelo_gfx::capture"}, spdlog::level::info);
  const DrawList dl = interpret_task_with(in, live, 0x1000, {1}, counter);
  EXPECT_FALSE(dl.draws.empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "warning DL capture tmp/dl_capture_1.bin: Not a directory");
}

TEST_F(InTempDir, WithoutCaptureListNothingIsCountedOrWritten) {
  ::unsetenv("KELO_CAPTURE_DL");
  // An assertion that stops the test: interpret_task below takes no list of its own, and the rest
  // means nothing if this process has one.
  ASSERT_TRUE(capture_list().empty());
  const Image img = kelo_test::demo_image();
  LiveMemory live(img, {});
  interp::Interp in;
  const DrawList dl = interpret_task(in, live, 0x1000);
  EXPECT_FALSE(dl.draws.empty());
  EXPECT_FALSE(fs::exists("tmp"));

  std::atomic<std::uint64_t> counter{0};
  interpret_task_with(in, live, 0x1000, {}, counter);
  // An empty list leaves the counter alone, so tasks aren't numbered while capture is off.
  EXPECT_EQ(counter.load(), 0u);
}

TEST(CaptureFile, DamagedFilesAreRefusedWithTheCause) {
  CaptureRecord r;
  r.start = 0x80001000;
  // Encoding sorts resolves by address, so 0x06000000 is the record at offset 17 and 0x80001000
  // the one at 26, whatever the order here. The offsets in the table below depend on it.
  r.resolves[0x80001000] = 0x80001000;
  r.resolves[0x06000000] = std::nullopt;
  const std::uint8_t cmd[8] = {0xB8, 0, 0, 0, 0, 0, 0, 0};
  r.words.write(0x80001000, cmd);
  r.raw.write(0x80002000, cmd);
  const std::vector<std::uint8_t> good = encode(r);
  ASSERT_TRUE(decode(good));

  auto with = [&](std::size_t at, std::uint8_t v) {
    auto b = good;
    b[at] = v;
    return b;
  };
  // Header plus two 9-byte resolves: 35. The words page count sits there, its page number at 39
  // and its 4096 bytes from 43; the halves count follows at 4139.
  const std::size_t resolves_end = 17 + 2 * 9;
  // Each row damages one spot and expects the first check that notices. Setting the top byte of
  // the first address to 0x90 makes it 0x90000000, so the record after it, at 26, is the one out
  // of order. A cut at 30 leaves 13 bytes for resolves, room for one. With 9 pages declared, 8208
  // bytes remain, and at 4100 a page two fit.
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  } cases[] = {
      {"empty", {}, "not a display-list capture (bad magic)"},
      {"magic", with(0, 'X'), "not a display-list capture (bad magic)"},
      {"version 2", with(7, 2), "unsupported capture version 2 (expected 1)"},
      {"version 0", with(7, 0), "unsupported capture version 0 (expected 1)"},
      {"header cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 12), "truncated header"},
      {"flag", with(12, 2), "bad wide_bracketed flag 2 at offset 12"},
      {"resolves cut", std::vector<std::uint8_t>(good.begin(), good.begin() + 30),
       "truncated resolve records: 2 declared, room for 1"},
      {"resolve order", with(17 + 3, 0x90), "resolve record at offset 26: address 0x80001000 out of order"},
      {"present flag", with(17 + 4, 7), "resolve record at offset 17: bad present flag 7"},
      {"absent answer", with(17 + 5, 1), "resolve record at offset 17: absent answer 0x1 is not 0"},
      {"page cut", std::vector<std::uint8_t>(good.begin(), good.end() - 1),
       "truncated raw section: 1 pages declared, room for 0"},
      {"halves count cut", std::vector<std::uint8_t>(good.begin(), good.begin() + resolves_end + 4 + 4100 + 2),
       "truncated halves section: no page count"},
      {"page count", with(resolves_end, 9), "truncated words section: 9 pages declared, room for 2"},
      {"page range", with(resolves_end + 4 + 3, 0x10),
       "words section: page 0x10080001 at offset 39 out of order or out of range"},
  };
  for (const auto& c : cases) {
    auto d = decode(c.bytes);
    // Must stop the test on success, because error() may only be asked of a failed result.
    ASSERT_FALSE(d) << c.name;
    EXPECT_EQ(d.error(), c.error) << c.name;
  }
  auto extra = good;
  extra.push_back(0);
  auto d = decode(extra);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), "1 bytes after the raw section");
}

TEST_F(InTempDir, ReadCaptureNamesThePath) {
  { std::ofstream("bad.bin", std::ios::binary) << "KELODLC\x02"; }
  // The file is just the magic and a version byte, shorter than a header. The version is checked
  // before the length, so the message names the version and not a truncated header.
  auto r = read_capture("bad.bin");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bad.bin: unsupported capture version 2 (expected 1)");
  auto missing = read_capture("missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing.bin: No such file or directory");
}

TEST(ReplayCheck, ComparesVerticesAndDrawsFieldByField) {
  DrawList a;
  a.vertices.resize(3);
  a.draws.resize(1);
  a.draws[0].count = 3;
  ASSERT_TRUE(same_draw_list(a, a));

  // Each change is applied to a copy of a, and `same` tells whether the comparison may notice it.
  // Fields that have no effect in a draw's state are left out: band_x unless the draw is
  // full-width, and the split rectangle while no split is active.
  const struct {
    const char* name;
    void (*change)(DrawList&);
    bool same;
  } cases[] = {
      {"vertex value", [](DrawList& d) { d.vertices[2].st_clamp[3] = 1; }, false},
      {"NaN vertex", [](DrawList& d) { d.vertices[0].pos[0] = std::nanf(""); }, false},
      {"extra vertex", [](DrawList& d) { d.vertices.emplace_back(); }, false},
      {"count", [](DrawList& d) { d.draws[0].count = 6; }, false},
      {"anchor", [](DrawList& d) { d.draws[0].vanchor = 2; }, false},
      {"scissor", [](DrawList& d) { d.draws[0].scissor[2] = 1; }, false},
      {"tex1", [](DrawList& d) { d.draws[0].tex1.bilinear = 1; }, false},
      {"uniforms", [](DrawList& d) { d.draws[0].uniforms.env[1] = 0.5f; }, false},
      {"band_x of a plain draw", [](DrawList& d) { d.draws[0].band_x[0] = 9; }, true},
      {"band_x of a full-width draw",
       [](DrawList& d) {
         d.draws[0].kind = DrawKind::FullWidth;
         d.draws[0].band_x[0] = 9;
       },
       false},
      {"split on one side", [](DrawList& d) { d.draws[0].split_view.active = 1; }, false},
      {"split rect without split", [](DrawList& d) { d.draws[0].split_view.x1 = 3; }, true},
      {"texture map", [](DrawList& d) { d.textures[5] = nullptr; }, true},
  };
  for (const auto& c : cases) {
    DrawList b = a;
    c.change(b);
    EXPECT_EQ(same_draw_list(a, b), c.same) << c.name;
  }
  DrawList s1 = a, s2 = a;
  s1.draws[0].split_view = {1, 0, 0, 10, 10};
  s2.draws[0].split_view = {1, 0, 0, 10, 10};
  EXPECT_TRUE(same_draw_list(s1, s2));
  // With the split active on both sides its rectangle does count, so one differing edge is enough.
  s2.draws[0].split_view.y1 = 11;
  EXPECT_FALSE(same_draw_list(s1, s2));
}
