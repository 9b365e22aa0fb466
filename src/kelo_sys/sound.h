// The system's sound library (ALSA), which the audio output opens through SDL. On a machine without
// a sound card it prints a line on standard error for every device it fails to open ("ALSA lib
// pcm.c:...: Unknown PCM default"), although the program says in its own words that there is no
// output.
#pragma once

namespace kelo_sys::sound {

// Drops the sound library's own error messages for the life of the object, then gives them back to
// the library's default (standard error). Nothing happens where the library is not installed. Main
// thread; one at a time.
class QuietLibraryErrors {
 public:
  QuietLibraryErrors();
  ~QuietLibraryErrors();
  QuietLibraryErrors(const QuietLibraryErrors&) = delete;
  QuietLibraryErrors& operator=(const QuietLibraryErrors&) = delete;

 private:
  bool quiet_ = false;
};

}  // namespace kelo_sys::sound
