// The flag tables of every target, placeholders, response files and the flags hash; the cache key,
// the lookup of a cached module and the pruning of old module and build folders.
#include "kelo_cbuild/cache.h"
#include "kelo_cbuild/flags.h"

#include "scratch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace kelo_cbuild::build;
using namespace kelo_cbuild_test;

TEST(Flags, TablesOfEveryTarget) {
  struct Row {
    BuildTarget target;
    std::string first;
    size_t base, game, link;
    std::string linker;
  };
  const Row rows[] = {
      {BuildTarget::WindowsX64, "--target=x86_64-pc-windows-msvc", 15, 47, 26, "lld-link"},
      {BuildTarget::LinuxX64, "--target=x86_64-unknown-linux-gnu", 11, 43, 7, "ld.lld"},
      {BuildTarget::LinuxArm64, "--target=aarch64-unknown-linux-gnu", 11, 43, 6, "ld.lld"},
      {BuildTarget::AndroidArm64, "--target=aarch64-linux-android26", 12, 44, 8, "ld.lld"},
      {BuildTarget::MacArm64, "--target=aarch64-apple-macos11", 12, 44, 1, "ld64.lld"},
      {BuildTarget::IosArm64, "--target=aarch64-apple-ios15", 12, 44, 1, "ld64.lld"},
      {BuildTarget::IosSimulatorArm64, "--target=aarch64-apple-ios15-simulator", 12, 44, 1, "ld64.lld"},
  };
  std::set<std::string> hashes;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.first);
    const auto base = base_flags(r.target);
    const auto game = game_flags(r.target);
    const auto link = link_args(r.target);
    EXPECT_EQ(base.size(), r.base);
    EXPECT_EQ(game.size(), r.game);
    EXPECT_EQ(link.size(), r.link);
    EXPECT_EQ(base.front(), r.first);
    EXPECT_EQ(link.front(), r.linker);
    EXPECT_EQ(linker_name(r.target), r.linker);
    EXPECT_EQ(base.back(), "-O3");
    EXPECT_TRUE(std::equal(base.begin(), base.end(), game.begin()));  // the game flags start with the base
    EXPECT_EQ(game.back(), "-I<tree>/include/libultra/compiler");
    // No warning, game definition or include flag among the base flags.
    for (const std::string& f : base)
      EXPECT_FALSE(f.starts_with("-W") || f.starts_with("-I") || f == "-include" || f == "-D_LANGUAGE_C") << f;
    const std::string h = flags_hash(r.target);
    EXPECT_EQ(h.size(), 64u);
    EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    hashes.insert(h);
  }
  EXPECT_EQ(hashes.size(), 7u);

  const auto win = game_flags(BuildTarget::WindowsX64);
  EXPECT_EQ(std::vector<std::string>(win.begin() + 1, win.begin() + 6),
            (std::vector<std::string>{"-D_MT", "-D_DLL", "-fstack-protector-strong", "-ffunction-sections",
                                      "-fomit-frame-pointer"}));
  EXPECT_EQ(win[28], "-include");
  EXPECT_EQ(win[29], "<native>/kelo_native.h");
  EXPECT_EQ(win[30], "-D_LANGUAGE_C");
  EXPECT_EQ(win[39], "-I<native>/include");
  EXPECT_EQ(win[40], "-I<tree>/.");
  const auto wlink = link_args(BuildTarget::WindowsX64);
  EXPECT_EQ(wlink[13], "-export:bootproc");
  EXPECT_EQ(wlink[14], "-export:kelo_widescreen_aspect,DATA");
  EXPECT_EQ(wlink.back(), "-export:kelo_vmap,DATA");
  EXPECT_EQ(link_args(BuildTarget::LinuxX64),
            (std::vector<std::string>{"ld.lld", "-shared", "-Bsymbolic", "--eh-frame-hdr", "--image-base=0xB0000000",
                                      "-z", "noexecstack"}));
}

// The hash is SHA-256 over the unexpanded lines; the version script counts for the ELF targets.
TEST(Flags, HashCoversTheLinesAndTheVersionScript) {
  EXPECT_EQ(ELF_VERSION_SCRIPT.size(), 302u);
  EXPECT_EQ(std::count(ELF_VERSION_SCRIPT.begin(), ELF_VERSION_SCRIPT.end(), '\n'), 5);
  // The file the CMake rule links with is the same script.
  std::ifstream in(KELO_MODULE_VERSION_SCRIPT, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, ELF_VERSION_SCRIPT);
  // Golden values: any change to a table changes the key of every cached module.
  EXPECT_EQ(flags_hash(BuildTarget::LinuxX64), KELO_EXPECTED_LINUX_HASH);
}

TEST(Flags, PlaceholdersPathsAndResponseFiles) {
  // Linux paths are bytes: a backslash, a quote, a space, non-ASCII letters and bytes that are not
  // UTF-8 all stay as they are.
  const std::string odd = "/c\\a \"q\" \xC3\xBC\xff";
  const auto e =
      expand_placeholders({"-I<tree>/.", "<native>/kelo_native.h", "-x", "<tree><tree>"}, odd + "/native", "/b d/tree");
  EXPECT_EQ(e, (std::vector<std::string>{"-I/b d/tree/.", odd + "/native/kelo_native.h", "-x", "/b d/tree/b d/tree"}));
  EXPECT_EQ(slash_path("a\\b/c"), "a\\b/c");
  EXPECT_EQ(slash_path(odd), odd);
  // Response files as clang reads them on Linux: in double quotes, a backslash and a quote each escaped
  // by a backslash (a lone backslash would escape the next character).
  EXPECT_EQ(write_rsp({}), "");
  EXPECT_EQ(write_rsp({"a b", "say \"hi\"", "c:\\x"}), "\"a b\"\n\"say \\\"hi\\\"\"\n\"c:\\\\x\"\n");
  EXPECT_EQ(json_escape("a\\\"b"), "a\\\\\\\"b");
  EXPECT_EQ(escape_byte("xax", 'a', "yz"), "xyzx");
}

TEST(Cache, KeysAreSanitized) {
  EXPECT_EQ(sanitize_key("0.14.0+dev a/b\xC3\xA9-_."), "0.14.0_dev_a_b_-_.");
  const std::string key = build_key("1.5.1-abc", "0.14.0+x", "c0ffee");
  EXPECT_EQ(key, "1.5.1-abc-" + flags_hash(HOST_TARGET) + "-0.14.0_x-c0ffee");
  EXPECT_EQ(toolchain_key_part("0.14.0+x"), "0.14.0_x");

  // A toolchain that prints a page of garbage still gives a short key that names a file: its start,
  // sanitized, and a digest of the whole text so that two such versions stay apart.
  std::string garbage;
  for (int i = 0; i < 3000; i++) garbage += static_cast<char>(i * 7 % 256);
  std::string other = garbage;
  other.back() ^= 1;
  const std::string part = toolchain_key_part(garbage);
  EXPECT_LE(part.size(), MAX_TOOLCHAIN_KEY_BYTES);
  EXPECT_EQ(part, sanitize_key(part));
  EXPECT_NE(part, toolchain_key_part(other));
  EXPECT_EQ(build_key("1.5.1-abc", garbage, "c0ffee"), "1.5.1-abc-" + flags_hash(HOST_TARGET) + "-" + part + "-c0ffee");
  EXPECT_LT(build_key("1.5.1-abc", garbage, "c0ffee").size(), 255u);  // the longest file name
  const std::string exactly(MAX_TOOLCHAIN_KEY_BYTES, 'v');
  EXPECT_EQ(toolchain_key_part(exactly), exactly);
  EXPECT_NE(toolchain_key_part(exactly + "v"), exactly + "v");
}

struct CacheDir : ::testing::Test {
  Scratch s;
  const std::string prefix = "1.5.1-abc-" + flags_hash(HOST_TARGET) + "-";
  fs::path module_dir(const std::string& zig, const std::string& commit = "c0ffee", bool with_module = true) {
    const fs::path d = s / ("game/" + prefix + zig + "-" + commit);
    fs::create_directories(d);
    if (with_module) write_text(d / "kelogame.so", "so");
    return d;
  }
  std::optional<BuildOutput> find() { return find_cached(s.path(), "1.5.1-abc", flags_hash(HOST_TARGET), "c0ffee"); }
};

TEST_F(CacheDir, LookupTakesTheNewestModuleOfAnyZigVersion) {
  EXPECT_FALSE(find());
  module_dir("z1", "c0ffee", false);  // no module: never returned
  module_dir("z2", "other");          // another commit
  EXPECT_FALSE(find());
  const fs::path a = module_dir("z3");
  const fs::path b = module_dir("z4");
  const auto t = fs::file_time_type::clock::now();
  fs::last_write_time(a / "kelogame.so", t - std::chrono::seconds(10));
  fs::last_write_time(b / "kelogame.so", t);
  ASSERT_TRUE(find());
  EXPECT_EQ(*find(), BuildOutput::make(b));
  EXPECT_EQ(find()->module, b / "kelogame.so");
  fs::last_write_time(a / "kelogame.so", t + std::chrono::seconds(10));
  EXPECT_EQ(find()->dir, a);

  // With the running toolchain's version only its own build counts: a compiler update rebuilds.
  const auto of = [&](std::string_view zig) {
    return find_cached(s.path(), "1.5.1-abc", flags_hash(HOST_TARGET), "c0ffee", std::string(zig));
  };
  EXPECT_EQ(of("z4")->dir, b);
  EXPECT_FALSE(of("z5"));
  EXPECT_FALSE(of("z"));
  EXPECT_FALSE(of("z1"));  // no module in it
}

TEST_F(CacheDir, PruneKeepsTheCurrentAndTheNewestOther) {
  const auto t = fs::file_time_type::clock::now();
  const fs::path cur = module_dir("cur"), old1 = module_dir("o1"), old2 = module_dir("o2"), old3 = module_dir("o3");
  write_text(s / "game/plain-file", "x");
  fs::last_write_time(old1, t - std::chrono::hours(3));
  fs::last_write_time(old2, t - std::chrono::hours(1));
  fs::last_write_time(old3, t - std::chrono::hours(2));
  // Build folders around the one-day boundary.
  struct B {
    std::string name;
    std::chrono::seconds age;
    bool stays;
  };
  const B builds[] = {{"k.tmp-1", std::chrono::seconds(86'400), true},
                      {"k.tmp-2", std::chrono::seconds(86'401), false},
                      {"k-old", std::chrono::seconds(900'000), true},
                      {"k.tmp-3", std::chrono::seconds(-100), true}};
  for (const B& b : builds) {
    fs::create_directories(s / ("build/" + b.name + "/obj"));
    fs::last_write_time(s / ("build/" + b.name), t - b.age);
  }
  prune(s.path(), cur, t);
  EXPECT_TRUE(fs::exists(cur));
  EXPECT_TRUE(fs::exists(old2));
  EXPECT_FALSE(fs::exists(old1));
  EXPECT_FALSE(fs::exists(old3));
  EXPECT_TRUE(fs::exists(s / "game/plain-file"));
  for (const B& b : builds) EXPECT_EQ(fs::exists(s / ("build/" + b.name)), b.stays) << b.name;
  // With one other folder nothing more goes.
  prune(s.path(), cur, t);
  EXPECT_TRUE(fs::exists(old2));
}

}  // namespace
