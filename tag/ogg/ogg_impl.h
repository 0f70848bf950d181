// Internal to the Ogg reader: the page walks that stand beside vorbisfile,
// over the MPEG audio reader's buffered window.
#pragma once

#include <cstdint>

#include "../mp3/mp3_impl.h"

namespace ogg {

// The serial number of the last page in the last 64 KiB of the bytes
// [begin, end), found as vorbisfile finds it when it opens those bytes for
// seeking (libogg's page search from the same offset), so that both agree
// on whether they end in their first link.  False when that stretch holds
// no page.
bool last_serial(mp3::file_window &w, uint64_t begin, uint64_t end, uint32_t *serial, int64_t *pageno = nullptr);

// Whether the pages found at a few points of the bytes [begin, end) run in
// the order of their sequence numbers, up to the last page's: links of one
// serial number joined (a file appended to itself) begin their numbers
// again, where the serial numbers alone take them for one link.
bool pages_in_order(mp3::file_window &w, uint64_t begin, uint64_t end, int64_t last_pageno);

// The play time of every link of a chained file, in seconds: each link's
// first Vorbis stream, timed as vorbisfile times it, from the samples its
// first audio page completes to its last granule position.  A link whose
// headers libvorbis refuses has no time.  Every page's checksum is
// checked, as vorbisfile checks it: a page cut short or damaged is passed
// over and junk between pages searched through.
//
// The reader's invariant, kept with the LPCM plug-in's Vorbis stream: for
// every file that libvorbisfile plays, the listed duration is its
// ov_time_total (each link's samples from its first audio page's reckoning
// to its last whole page's granule, summed link by link in doubles), and a
// seek to a time lands on the sample ov_time_seek aims ov_pcm_seek at.
double chain_seconds(mp3::file_window &w, uint64_t size);

// One link of a chained file: its bytes, from its first BOS page up to the
// next link's (or the file's end), and its play time after those before it.
struct link_span {
  uint64_t begin = 0, end = 0;
  double start = 0, seconds = 0;
  int64_t samples_before = 0, samples = 0;
};

// The first audio page of the link in the bytes [begin, end): its granule
// position, the granule position of the link's first sample (where
// vorbisfile counts its samples from), and the samples libvorbis decodes
// before the link's first
// sample where that granule is less than the samples the page completes (a
// stream cut by a copying tool keeps packets from before its cut; libvorbis
// trims only those of the page's last packet).  False when the link has no
// Vorbis stream that libvorbis takes.
bool link_head(mp3::file_window &w, uint64_t begin, uint64_t end, int64_t *granule, int64_t *first, int64_t *lead);

// The link that plays at `at` seconds, timed as chain_seconds times them;
// the walk ends there.  False when no link plays then.
bool chain_link_at(mp3::file_window &w, uint64_t size, double at, link_span *link);

}  // namespace ogg
