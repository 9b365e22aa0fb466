// The game host's own renderer on a surfaceless context, as a headless run with frame dumps has it.
#pragma once

#include "renderer_fixture.h"
#include "zephlyn/hle/hle.h"

#include <string>

namespace kelo_test {

// Gives s a context and a renderer. False, with the reason in `why`, when the machine has no GL; a
// renderer that cannot be made on a context is a test failure.
inline bool add_host_renderer(zephlyn::hle::HleState& s, std::string& why) {
  auto made = gl::Context::create_surfaceless();
  if (!made) {
    why = made.error();
    return false;
  }
  s.gl_context.emplace(std::move(made).value());
  auto r = renderer::Renderer::create({});
  EXPECT_TRUE(r) << r.error();
  if (!r) return false;
  s.renderer = std::move(r).value();
  return true;
}

}  // namespace kelo_test
