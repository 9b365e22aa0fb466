#include "zephlyn/window/wrap.h"

#include <algorithm>
#include <cfloat>

namespace zephlyn::window {

namespace {

float width_of(const ImFont& font, float size, const char* begin, const char* end) {
  return font.CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end).x;
}

// The end of the UTF-8 character that starts at p.
const char* next_char(const char* p, const char* end) {
  ++p;
  while (p < end && (static_cast<unsigned char>(*p) & 0xC0) == 0x80) ++p;
  return p;
}

// One line of the text (no line breaks in it), wrapped into out. A run of two or more spaces parts
// groups of words (the menu's "Enter: Confirm   Esc: Back"): a line that must break breaks at the
// last such run on it, so that a group stays whole where it fits on a line.
void wrap_line(const ImFont& font, float size, const char* p, const char* end, float width, std::string& out) {
  const char* line = p;         // where the current output line starts
  const char* kept = p;         // the end of its last word that fits
  const char* group = nullptr;  // the end of its last group that fits, when it has one
  const char* next = nullptr;   // the first word after that group
  while (p < end) {
    const char* word = p;
    while (word < end && *word == ' ') ++word;
    const char* word_end = word;
    while (word_end < end && *word_end != ' ') ++word_end;
    if (word == word_end) {
      // Trailing spaces stay with the line as written.
      kept = end;
      break;
    }
    if (kept == p && kept > line && word - p >= 2) {
      group = p;
      next = word;
    }
    if (width_of(font, size, line, word_end) <= width) {
      kept = word_end;
      p = word_end;
      continue;
    }
    if (group && group > line && group < kept) {
      // The words after the group go to the next line, measured again from there.
      out.append(line, group);
      out.push_back('\n');
      line = kept = p = next;
      group = nullptr;
      continue;
    }
    if (kept > line) {
      // The word goes to the next line; the spaces before it are the break.
      out.append(line, kept);
      out.push_back('\n');
      line = kept = word;
      if (width_of(font, size, word, word_end) <= width) {
        kept = p = word_end;
        continue;
      }
    }
    // A word too wide on its own: as much of it as fits, at least one character, per line.
    const char* cut = next_char(line, word_end);
    while (cut < word_end) {
      const char* further = next_char(cut, word_end);
      if (width_of(font, size, line, further) > width) break;
      cut = further;
    }
    if (cut < word_end) {
      out.append(line, cut);
      out.push_back('\n');
      line = kept = p = cut;
    } else {
      kept = p = word_end;
    }
  }
  out.append(line, std::max(kept, line));
}

}  // namespace

std::string wrap_at_spaces(const ImFont& font, float size, std::string_view text, float width) {
  std::string out;
  out.reserve(text.size() + 8);
  const char* p = text.data();
  const char* end = p + text.size();
  for (;;) {
    const char* nl = p;
    while (nl < end && *nl != '\n') ++nl;
    wrap_line(font, size, p, nl, width, out);
    if (nl == end) break;
    out.push_back('\n');
    p = nl + 1;
  }
  return out;
}

}  // namespace zephlyn::window
