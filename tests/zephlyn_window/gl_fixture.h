// A test with a GL context of its own on no window (surfaceless EGL) and the device on it, for the
// layers painted over the game and read back.
#pragma once

#include <gtest/gtest.h>

#include "kelo_gfx/gl/context.h"
#include "kelo_gfx/gl/device.h"

#include <memory>
#include <optional>

namespace zephlyn_test {

class SurfacelessGl : public testing::Test {
 protected:
  void SetUp() override {
    auto c = kelo_gfx::gl::Context::create_surfaceless();
    ASSERT_TRUE(c) << c.error();
    context_.emplace(std::move(*c));
    auto d = kelo_gfx::gl::Device::create();
    ASSERT_TRUE(d) << d.error();
    device_ = std::move(*d);
  }
  std::optional<kelo_gfx::gl::Context> context_;
  std::unique_ptr<kelo_gfx::gl::Device> device_;  // after the context: it goes first
};

}  // namespace zephlyn_test
