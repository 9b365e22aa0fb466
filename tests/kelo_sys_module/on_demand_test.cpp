// Libraries opened on demand: what opens, what a missing library or function says, that each is opened
// once, and that a substitute stands in for a name. Every case runs as its own process, so the names
// asked for here are fresh in each.
#include "kelo_sys/ble.h"
#include "kelo_sys/module.h"
#include "kelo_sys/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace module = kelo_sys::module;

// The end of glibc's untranslated dlerror text for a file that does not exist. The tests put the
// name they expect to have been tried in front of it, so a match also proves which name reached
// the loader.
constexpr const char* NOT_FOUND = ": cannot open shared object file: No such file or directory";

TEST(OnDemand, OpensASystemLibraryOnceAndSaysWhichOneIsMissing) {
  auto z = module::on_demand("libz.so.1");
  ASSERT_TRUE(z) << z.error();
  // No zlib header is included, so this type has to agree with zlib's own declaration by hand.
  const char* (*version)() = nullptr;
  ASSERT_TRUE((*z)->bind("zlibVersion", version));
  EXPECT_EQ(std::string(version()).substr(0, 2), "1.");
  auto again = module::on_demand("libz.so.1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *z) << "opened once";

  // The second ask must fail with the same full message as the first.
  for (int ask = 0; ask < 2; ++ask) {
    auto missing = module::on_demand("libkelo-absent.so.7");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::string("libkelo-absent.so.7") + NOT_FOUND) << "ask " << ask;
  }
}

TEST(OnDemand, ASubstituteIsOpenedInsteadOfTheName) {
  // The first name exists nowhere, so only its substitute can make it open. The second is a real
  // library, so its failure shows that there is no falling back to the name asked for.
  struct Case {
    const char* name;
    const char* substitute;
    bool opens;
  } cases[] = {
      {"libkelo-stand-in.so.1", "libz.so.1", true},
      {"libm.so.6", "libkelo-absent-math.so.6", false},
  };
  for (const Case& c : cases) {
    module::substitute(c.name, c.substitute);
    auto lib = module::on_demand(c.name);
    ASSERT_EQ(bool(lib), c.opens) << c.name;
    if (!c.opens) {
      EXPECT_EQ(lib.error(), std::string(c.substitute) + NOT_FOUND);
    }
  }
  // The expected message has the bare substitute, with no executable's folder in front of it.
  module::substitute("kelo_feature.so", "libkelo-absent-feature.so");
  auto beside = module::beside_executable("kelo_feature.so");
  ASSERT_FALSE(beside);
  EXPECT_EQ(beside.error(), std::string("libkelo-absent-feature.so") + NOT_FOUND);
}

TEST(OnDemand, BinderNamesTheFirstFunctionTheLibraryLacks) {
  auto z = module::on_demand("libz.so.1");
  ASSERT_TRUE(z) << z.error();
  const char* (*version)() = nullptr;
  unsigned long (*crc)(unsigned long, const unsigned char*, unsigned) = nullptr;
  void (*absent)() = nullptr;
  void (*also_absent)() = nullptr;
  module::Binder complete(**z, "libz.so.1");
  complete(version, "zlibVersion")(crc, "crc32");
  EXPECT_TRUE(complete.status());
  EXPECT_NE(crc, nullptr);
  module::Binder lacking(**z, "libz.so.1");
  // Two functions are missing after one that is found; the status keeps the first failure, and the
  // later one does not replace it.
  lacking(version, "zlibVersion")(absent, "kelo_absent_function")(also_absent, "kelo_also_absent");
  ASSERT_FALSE(lacking.status());
  EXPECT_EQ(lacking.status().error(), "libz.so.1 has no kelo_absent_function");
  EXPECT_EQ(absent, nullptr);
}

TEST(OnDemand, OwnSharedObjectsAreFoundBesideTheExecutable) {
  auto exe = kelo_sys::process::exe_path();
  ASSERT_TRUE(exe) << exe.error().message;
  auto missing = module::beside_executable("kelo_absent.so");
  ASSERT_FALSE(missing);
  // The full path in the message shows that the executable's folder was tried, not the loader's
  // search path.
  EXPECT_EQ(missing.error(), (exe->parent_path() / "kelo_absent.so").string() + NOT_FOUND);
#ifdef KELO_HAVE_BLUEZ
  // The BlueZ backend opens with the libraries it needs and exports its factory.
  auto bluez = module::beside_executable(kelo_sys::ble::BLUEZ_MODULE);
  ASSERT_TRUE(bluez) << bluez.error();
  kelo_sys::ble::BluezEntry entry = nullptr;
  // The factory is only bound, not called.
  EXPECT_TRUE((*bluez)->bind(kelo_sys::ble::BLUEZ_ENTRY, entry));
#endif
}

}  // namespace
