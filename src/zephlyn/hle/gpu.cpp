// What the host renderer's OpenGL context offers for multisampling.
#include "kelo_gfx/gl/device.h"
#include "zephlyn/hle/diag.h"
#include "zephlyn/settings/display.h"

namespace zephlyn::hle {

opts::MsaaFormats gl_msaa_formats() {
  opts::MsaaFormats f;
  f.colour_format = "Rgba8";
  f.colour_counts = kelo_gfx::gl::multisample_counts(kelo_gfx::gl::Format::Rgba8);
  // The renderer's depth-stencil attachment is always 32-bit float depth with 8-bit stencil.
  f.depth_counts = kelo_gfx::gl::multisample_counts(kelo_gfx::gl::Format::Depth32fStencil8);
  return f;
}

}  // namespace zephlyn::hle
