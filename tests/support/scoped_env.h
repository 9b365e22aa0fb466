// An environment variable set, or unset, for a scope: what it was before (its value, or that it was
// not set) is put back at the scope's end, so a case leaves the variable to the next as it found it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace kelo_test {

class ScopedEnv {
 public:
  // value nullptr: unset.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() { put(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // Sets it anew within the scope (nullptr: unset); the end still puts back what was before the scope.
  void set(const char* value) const { put(name_.c_str(), value); }
  void set(const std::string& value) const { set(value.c_str()); }

 private:
  static void put(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kelo_test
