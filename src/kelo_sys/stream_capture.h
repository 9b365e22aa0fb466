// One output stream of a captured run as it is kept while it is read (run_captured's RunOptions::
// max_capture): its first bytes, then its last ones in a ring that the newest bytes overwrite, and the
// count of those that went between them. Plain memory work, whatever way the reads divide the stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace kelo_sys::process {

class StreamCapture {
 public:
  // Keeps at most `max` bytes: the first max - max / 2 and the last max / 2.
  explicit StreamCapture(uint64_t max) : head_max_(max - max / 2), tail_max_(max / 2) {}

  void add(const char* bytes, size_t n) {
    total_ += n;
    const size_t to_head = static_cast<size_t>(std::min<uint64_t>(n, head_max_ - head_.size()));
    head_.append(bytes, to_head);
    bytes += to_head;
    n -= to_head;
    if (n == 0 || tail_max_ == 0) return;
    if (n >= tail_max_) {
      ring_.assign(bytes + (n - tail_max_), tail_max_);
      oldest_ = 0;
      return;
    }
    if (ring_.size() < tail_max_) {
      const size_t fill = std::min<size_t>(n, tail_max_ - ring_.size());
      ring_.append(bytes, fill);
      bytes += fill;
      n -= fill;
    }
    while (n > 0) {
      const size_t k = std::min<size_t>(n, tail_max_ - oldest_);
      std::memcpy(ring_.data() + oldest_, bytes, k);
      oldest_ = (oldest_ + k) % tail_max_;
      bytes += k;
      n -= k;
    }
  }
  uint64_t total() const { return total_; }
  // The kept bytes in their order, the count of those dropped, and where they stood.
  void take(std::string& kept, uint64_t& dropped, size_t& cut) {
    dropped = total_ - head_.size() - ring_.size();
    kept = std::move(head_);
    cut = dropped ? kept.size() : kept.size() + ring_.size();
    kept.append(ring_, oldest_, std::string::npos);
    kept.append(ring_, 0, oldest_);
  }

 private:
  uint64_t head_max_, tail_max_;
  std::string head_, ring_;
  size_t oldest_ = 0;  // where the oldest byte of a full ring is
  uint64_t total_ = 0;
};

}  // namespace kelo_sys::process
