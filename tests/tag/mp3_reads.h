// The read calls of the MPEG audio and ID3 readers, counted through their
// file window: for the tests that bound what a file costs.
#pragma once

#include <cstdint>
#include <set>

#include "mp3_impl.h"

namespace mp3_test {

// The read calls of this thread's tag reads while it lives, the bytes and
// the 4 KiB pages they touch, and the calls of less than 64 KiB that do not
// end at the end of the file.
struct read_count : mp3::read_observer {
  uint64_t calls = 0, bytes = 0, small = 0, size;
  std::set<uint64_t> pages;
  explicit read_count(uint64_t file_size) : size(file_size) { mp3::window_observer = this; }
  ~read_count() { mp3::window_observer = nullptr; }
  read_count(const read_count &) = delete;
  read_count &operator=(const read_count &) = delete;
  void on_read(uint64_t pos, uint32_t n) override
  {
    calls++;
    bytes += n;
    small += n < 64 * 1024 && pos + n < size;
    for (uint64_t p = pos / 4096; n && p <= (pos + n - 1) / 4096; p++) pages.insert(p);
  }
};

}  // namespace mp3_test
