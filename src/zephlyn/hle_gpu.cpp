// What the host renderer's OpenGL context offers for multisampling.
#include "zephlyn/hle_diag.h"
#include "zephlyn/settings/display.h"

#include <epoxy/gl.h>

#include <vector>

namespace zephlyn::hle {

namespace {

// Bit n set: n samples allowed for `format` as a multisampled texture.
uint32_t sample_counts(GLenum format, GLenum limit) {
  uint32_t counts = 1u << 1;
  if (epoxy_gl_version() >= 42 || epoxy_has_gl_extension("GL_ARB_internalformat_query")) {
    GLint n = 0;
    glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_NUM_SAMPLE_COUNTS, 1, &n);
    if (n > 0) {
      std::vector<GLint> samples(static_cast<size_t>(n));
      glGetInternalformativ(GL_TEXTURE_2D_MULTISAMPLE, format, GL_SAMPLES, n, samples.data());
      for (GLint s : samples)
        if (s > 0 && s < 32) counts |= 1u << s;
      return counts;
    }
  }
  GLint max = 1;
  glGetIntegerv(limit, &max);
  for (GLint s = 2; s <= max && s < 32; s *= 2) counts |= 1u << s;
  return counts;
}

}  // namespace

opts::MsaaFormats gl_msaa_formats() {
  opts::MsaaFormats f;
  f.colour_format = "Rgba8";
  f.colour_counts = sample_counts(GL_RGBA8, GL_MAX_COLOR_TEXTURE_SAMPLES);
  // The renderer's depth-stencil attachment is always 32-bit float depth with 8-bit stencil.
  f.depth_counts = sample_counts(GL_DEPTH32F_STENCIL8, GL_MAX_DEPTH_TEXTURE_SAMPLES);
  return f;
}

}  // namespace zephlyn::hle
