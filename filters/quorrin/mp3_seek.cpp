// Finding the frame to read from for a time: from the stream's arithmetic
// where a trusted header describes frames of one size, from the end where
// a trusted frame count reaches, else from marks left by one walk per file.
#include "mp3_seek.h"
#include "quorrin_limits.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The stream read in order through one buffer of QUORRIN_WALK_READ bytes.
struct walk_reader {
  Mp3Source *src;
  int64_t end;
  std::vector<BYTE> buf;
  int64_t start = 0;
  LONG len = 0;

  // The bytes from pos, at least need of them unless the stream ends
  // first (*got counts them); NULL when a read fails.
  const BYTE *at(int64_t pos, LONG need, LONG *got)
  {
    if (pos < start || pos + need > start + len) {
      LONG n = LONG(std::min<int64_t>(LONG(buf.size()), std::max<int64_t>(end - pos, 0)));
      if (n > 0 && src->Read(pos, n, buf.data()) != S_OK) return nullptr;
      start = pos;
      len = n;
    }
    *got = LONG(start + len - pos);
    return buf.data() + (pos - start);
  }
  bool header(int64_t pos, Mp3FrameHeader *fh)
  {
    LONG got;
    const BYTE *b = at(pos, 4, &got);
    if (!b || got < 4) return false;
    *fh = mp3_frame_header(mp3_read_be32(b));
    return fh->valid;
  }
};

bool same_kind(const Mp3FrameHeader &a, const Mp3FrameHeader &b)
{
  return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

// The frame at pos, or the next one of the first frame's layer that is
// followed by a header of its version and rate or the end (or less than a
// header before it), wholly before the end: the rule of the metadata
// reader's count, so that a seek and the listed duration agree.
bool walk_next(walk_reader &r, int64_t pos, int layer, int64_t *at, Mp3FrameHeader *fh)
{
  if (r.header(pos, fh)) {
    *at = pos;
    return pos + fh->frame_bytes <= r.end;
  }
  for (int64_t p = pos; p + 4 <= r.end; p++) {
    LONG got;
    const BYTE *b = r.at(p, 4, &got);
    if (!b) return false;
    if (b[0] != 0xFF || !r.header(p, fh) || fh->layer != layer) continue;
    int64_t next = p + fh->frame_bytes;
    Mp3FrameHeader n;
    if (next > r.end) continue;
    if (next + 4 <= r.end && (!r.header(next, &n) || !same_kind(n, *fh))) continue;
    *at = p;
    return true;
  }
  return false;
}

// The first frame at or after pos, before limit, that starts a run of
// QUORRIN_SYNC_FRAMES frames of the first frame's kind, each at its
// predecessor's length (or whose run meets the end): a place in the middle
// of a stream where the frames are surely found again.
bool sync_at(walk_reader &r, int64_t pos, int64_t limit, const Mp3FrameHeader &kind, int64_t *at)
{
  for (int64_t p = pos; p < limit && p + 4 <= r.end; p++) {
    LONG got;
    const BYTE *b = r.at(p, 4, &got);
    if (!b) return false;
    if (b[0] != 0xFF) continue;
    int64_t q = p;
    int n = 0;
    Mp3FrameHeader fh;
    while (n < QUORRIN_SYNC_FRAMES && q + 4 <= r.end && r.header(q, &fh) && same_kind(fh, kind) &&
           q + fh.frame_bytes <= r.end) {
      q += fh.frame_bytes;
      n++;
    }
    if (n == QUORRIN_SYNC_FRAMES || (n > 0 && q == r.end)) {
      *at = p;
      return true;
    }
  }
  return false;
}

// A walk from a frame whose start and time are known, towards the frame
// that plays at a time; the last frames walked are kept, with whether each
// began where the one before it ended.
constexpr int64_t kRing = 2 * MP3_PREROLL_FRAMES + 1;

struct walk_state {
  struct walked {
    Mp3Mark mark;
    bool joined;
  } ring[kRing];
  int64_t frames = 0;  // walked so far
  Mp3Mark next{};      // where the frame after the last one walked starts

  const walked &back(int64_t n) const { return ring[(frames - 1 - n) % kRing]; }

  // Where to read from: MP3_PREROLL_FRAMES before the last frame walked, or
  // the latest frame before that which two joined frames follow, since
  // delivery takes up the frames only where three stand in a row (the
  // last frames before junk are passed over there).
  // Of those, the latest that starts on a sample of rate, where the ring
  // holds one.
  Mp3Mark preroll_start(int rate) const
  {
    int64_t have = std::min(frames, kRing), first = std::min<int64_t>(MP3_PREROLL_FRAMES, have - 1);
    auto joined = [&](int64_t n) { return back(n - 1).joined && back(n - 2).joined; };
    auto on_rate = [&](int64_t n) { return rate > 0 && back(n).mark.ticks * rate % MP3_TICKS_PER_SECOND == 0; };
    for (int64_t n = std::max<int64_t>(first, 2); n < have; n++) {
      if (!joined(n)) continue;
      for (int64_t m = n; m < have; m++)
        if (joined(m) && on_rate(m)) return back(m).mark;
      return back(n).mark;
    }
    return back(first).mark;
  }
};

// Walks from `from` (a frame start, the index'th frame of the stream)
// until the frame that plays at ticks has been walked (true) or the stream
// ends (false, with *failed set when a read failed).  Every
// QUORRIN_MARK_FRAMES-th frame of the stream is added to marks when given.
bool walk_to(walk_reader &r, int layer, Mp3Mark from, int64_t index, int64_t ticks, walk_state *w,
             std::vector<Mp3Mark> *marks, bool *failed)
{
  *failed = false;
  w->next = from;
  int64_t at;
  Mp3FrameHeader fh;
  while (walk_next(r, w->next.pos, layer, &at, &fh)) {
    Mp3Mark m{at, w->next.ticks};
    bool joined = at == w->next.pos;
    if (marks && (index + w->frames) % QUORRIN_MARK_FRAMES == 0 && (index + w->frames) > 0) {
      try {
        marks->push_back(m);
      } catch (const std::bad_alloc &) {
        marks = nullptr;  // the walk goes on without leaving marks
      }
    }
    w->ring[w->frames % kRing] = {m, joined};
    w->frames++;
    w->next = {at + fh.frame_bytes, m.ticks + mp3_frame_ticks(fh)};
    if (w->next.ticks > ticks) return true;
  }
  LONG got;
  *failed = w->next.pos < r.end && !r.at(w->next.pos, 1, &got);
  return false;
}

// --- the marks of files walked before ---

struct file_marks {
  Mp3FileId id;
  // marks[i] is frame i * QUORRIN_MARK_FRAMES; marks[0] the first audio
  // frame.  complete: the walk reached the end.
  std::vector<Mp3Mark> marks;
  bool complete = false;
};

std::mutex g_lock;
std::list<std::shared_ptr<const file_marks>> g_files;  // the latest used first

std::shared_ptr<const file_marks> cached(const Mp3FileId &id)
{
  std::lock_guard<std::mutex> l(g_lock);
  for (auto i = g_files.begin(); i != g_files.end(); ++i)
    if ((*i)->id == id) {
      g_files.splice(g_files.begin(), g_files, i);
      return g_files.front();
    }
  return nullptr;
}

void keep(std::shared_ptr<const file_marks> f)
{
  std::lock_guard<std::mutex> l(g_lock);
  for (auto i = g_files.begin(); i != g_files.end(); ++i)
    if ((*i)->id == f->id) {
      // Two walks of one file at once: the one that went further stays.
      if ((*i)->marks.size() > f->marks.size() || (*i)->complete) return;
      g_files.erase(i);
      break;
    }
  try {
    g_files.push_front(std::move(f));
  } catch (const std::bad_alloc &) {
    return;
  }
  if (g_files.size() > QUORRIN_MARKED_FILES) g_files.pop_back();
}

// The seek through the file's marks: from the mark one before the last that
// lies at or before the time, so that the preroll lies within the walk;
// a time past the marks walks on from the last, and leaves marks for the
// next seek.
bool seek_by_marks(walk_reader &r, const Mp3Layout &l, const Mp3FileId &id, int64_t ticks, Mp3Mark *out)
{
  std::shared_ptr<const file_marks> known = cached(id);
  int layer = mp3_frame_header(l.first_header).layer;
  if (known && (known->complete || known->marks.back().ticks > ticks)) {
    auto after = std::upper_bound(known->marks.begin(), known->marks.end(), ticks,
                                  [](int64_t t, const Mp3Mark &m) { return t < m.ticks; });
    size_t i = size_t(after - known->marks.begin());
    i = i >= 2 ? i - 2 : 0;
    walk_state w;
    bool failed;
    if (!walk_to(r, layer, known->marks[i], int64_t(i) * QUORRIN_MARK_FRAMES, ticks, &w, nullptr, &failed) &&
        failed)
      return false;
    *out = w.frames ? w.preroll_start(l.decoded_rate) : w.next;
    return true;
  }
  auto grown = std::make_shared<file_marks>();
  grown->id = id;
  if (known) grown->marks = known->marks;
  else grown->marks.push_back({l.first, 0});
  size_t i = grown->marks.size() >= 2 ? grown->marks.size() - 2 : 0;
  Mp3Mark from = grown->marks[i];
  grown->marks.resize(std::max<size_t>(i, 1));  // the walk adds marks[i] again (the first stays)
  walk_state w;
  bool failed;
  grown->complete = !walk_to(r, layer, from, int64_t(i) * QUORRIN_MARK_FRAMES, ticks, &w, &grown->marks, &failed);
  if (failed) return false;
  *out = w.frames ? w.preroll_start(l.decoded_rate) : w.next;
  keep(std::move(grown));
  return true;
}

// --- seeks that a trusted header makes cheap ---

// Frames of one size but for padding: frame k starts k mean frame sizes
// past the first, give or take the padding not yet added (which the
// encoder keeps within a byte or two of its mean to hold the rate), far
// less than half a frame.  So the frame found nearest that place, and
// confirmed by a run of frames of the stream's kind, is frame k, and its
// index is its distance from the first in mean frames, rounded.
bool cbr_anchor(walk_reader &r, const Mp3Layout &l, int64_t ticks, Mp3Mark *from, int64_t *index)
{
  Mp3FrameHeader kind = mp3_frame_header(l.first_header);
  double mean = double(kind.samples) * kind.bitrate / (8.0 * kind.sample_rate);
  // From as many frames before the preroll again, which the walk keeps.
  int64_t per = mp3_frame_ticks(kind), k = ticks / per - 2 * MP3_PREROLL_FRAMES - 1;
  if (k <= 0 || k >= l.frames) return false;
  int64_t guess = l.first + int64_t(std::llround(double(k) * mean)), at;
  if (!sync_at(r, std::max(l.first, guess - int64_t(mean) / 2), guess + int64_t(mean) * 2, kind, &at)) return false;
  double frames = double(at - l.first) / mean;
  *index = std::llround(frames);
  if (std::fabs(frames - double(*index)) > 0.25) return false;
  *from = {at, *index * per};
  return true;
}

// A trusted frame count places the frames near the end: the frames from a
// sure place in the last QUORRIN_TAIL_BYTES to the end are counted, and the
// first of them is that many before the last.  Only where the run reaches
// the audio's end exactly, all of one kind.  The tail is read at once, and
// the walk to the frame goes on in it.
bool tail_anchor(walk_reader &r, const Mp3Layout &l, int64_t ticks, Mp3Mark *from, int64_t *index)
{
  Mp3FrameHeader kind = mp3_frame_header(l.first_header), fh;
  int64_t per = mp3_frame_ticks(kind);
  int64_t window = std::max(l.first, l.end - int64_t(QUORRIN_TAIL_BYTES)), at;
  // Frames the tail cannot hold are not looked for there.
  if (ticks / per + 1 < l.frames - int64_t(QUORRIN_TAIL_BYTES) / 24 || window == l.first) return false;
  try {
    r.buf.resize(size_t(l.end - window));
  } catch (const std::bad_alloc &) {
    return false;
  }
  LONG got;
  if (!r.at(window, LONG(l.end - window), &got) || !sync_at(r, window, l.end, kind, &at)) return false;
  int64_t n = 0;
  for (int64_t p = at; p < l.end; p += fh.frame_bytes, n++)
    if (!r.header(p, &fh) || !same_kind(fh, kind) || p + fh.frame_bytes > l.end) return false;
  *index = l.frames - n;
  if (*index < 0 || *index * per + MP3_PREROLL_FRAMES * per > ticks) return false;
  *from = {at, *index * per};
  return true;
}

bool seek_by_header(Mp3Source *src, const Mp3Layout &l, int64_t ticks, Mp3Mark *out)
{
  if (l.frames < 0) return false;
  walk_reader r{src, l.end, {}};
  Mp3Mark from;
  int64_t index;
  bool found = false;
  try {
    r.buf.resize(QUORRIN_WALK_READ);
    found = l.constant && cbr_anchor(r, l, ticks, &from, &index);
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (!found && !tail_anchor(r, l, ticks, &from, &index)) return false;
  walk_state w;
  bool failed;
  if (!walk_to(r, mp3_frame_header(l.first_header).layer, from, index, ticks, &w, nullptr, &failed) && failed)
    return false;
  *out = w.frames ? w.preroll_start(l.decoded_rate) : w.next;
  return true;
}

}  // namespace

int64_t mp3_frame_ticks(const Mp3FrameHeader &fh)
{
  return int64_t(fh.samples) * (MP3_TICKS_PER_SECOND / fh.sample_rate);
}

bool mp3_seek_point(Mp3Source *src, const Mp3Layout &l, const Mp3FileId *id, int64_t ticks, Mp3Mark *out)
{
  *out = {l.first, 0};
  if (ticks <= 0) return true;
  if (seek_by_header(src, l, ticks, out)) return true;
  walk_reader r{src, l.end, {}};
  try {
    r.buf.resize(QUORRIN_WALK_READ);
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (id) return seek_by_marks(r, l, *id, ticks, out);
  walk_state w;
  bool failed;
  if (!walk_to(r, mp3_frame_header(l.first_header).layer, {l.first, 0}, 0, ticks, &w, nullptr, &failed) && failed)
    return false;
  *out = w.frames ? w.preroll_start(l.decoded_rate) : w.next;
  return true;
}
