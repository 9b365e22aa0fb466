// The shim's kelo_dll_bind, driven directly with lookups the tests control.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "test_lookup.h"

namespace {

struct Probe {
  void* handle = nullptr;
  int (*bind)(void* (*)(const char*)) = nullptr;
  void* (*slot)(int) = nullptr;
  const char* (*name)(int) = nullptr;

  Probe() {
    handle = dlopen(KELO_FIXTURES "/probe/kelogame.so", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    bind = reinterpret_cast<int (*)(void* (*)(const char*))>(dlsym(handle, "kelo_dll_bind"));
    slot = reinterpret_cast<void* (*)(int)>(dlsym(handle, "kelo_probe_slot"));
    name = reinterpret_cast<const char* (*)(int)>(dlsym(handle, "kelo_probe_name"));
  }
  ~Probe() {
    if (handle) dlclose(handle);
  }
};

// Every name gets a distinct address: the n-th name asked for gets &TOKENS[n].
char TOKENS[64];
std::vector<std::string> g_asked;
const char* g_unknown = nullptr;

void* token_lookup(const char* name) {
  g_asked.emplace_back(name);
  if (g_unknown && std::strcmp(name, g_unknown) == 0) return nullptr;
  return &TOKENS[g_asked.size() - 1];
}

void* knows_nothing(const char* name) {
  g_asked.emplace_back(name);
  return nullptr;
}

TEST(DllBind, NamesAreAskedInListOrderAndFillTheirSlots) {
  Probe p;
  ASSERT_TRUE(p.bind && p.slot && p.name) << dlerror();
  const std::vector<std::string> kit = kelo_test::kit_import_names();
  ASSERT_EQ(kit.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(p.name(i), kit[i]);

  g_asked.clear();
  g_unknown = nullptr;
  EXPECT_EQ(p.bind(&token_lookup), 0);
  EXPECT_EQ(g_asked, kit);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(p.slot(i), &TOKENS[i]) << kit[i];
}

TEST(DllBind, ALookupWithoutStrlenBindsTheFirst59) {
  Probe p;
  ASSERT_TRUE(p.bind && p.slot) << dlerror();
  g_asked.clear();
  g_unknown = "strlen";
  EXPECT_EQ(p.bind(&token_lookup), 60);
  for (int i = 0; i < 59; ++i) EXPECT_EQ(p.slot(i), &TOKENS[i]);
  EXPECT_EQ(p.slot(59), nullptr);
}

TEST(DllBind, StopsAtTheFirstUnknownName) {
  Probe p;
  ASSERT_TRUE(p.bind && p.slot) << dlerror();
  g_asked.clear();
  g_unknown = "osCreateThread";  // import #11
  EXPECT_EQ(p.bind(&token_lookup), 11);
  EXPECT_EQ(g_asked.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p.slot(i), &TOKENS[i]);
  for (int i = 10; i < 60; ++i) EXPECT_EQ(p.slot(i), nullptr);
}

TEST(DllBind, ALookupThatKnowsNothingReturns1) {
  Probe p;
  ASSERT_TRUE(p.bind && p.slot) << dlerror();
  g_asked.clear();
  EXPECT_EQ(p.bind(&knows_nothing), 1);
  EXPECT_EQ(g_asked, std::vector<std::string>{"__osGetCurrFaultedThread"});
  for (int i = 0; i < 60; ++i) EXPECT_EQ(p.slot(i), nullptr);
}

}  // namespace
