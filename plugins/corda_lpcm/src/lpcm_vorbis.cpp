// Ogg Vorbis to big-endian 16-bit PCM through vorbisfile, which reads the
// file through the plug-in's own callbacks.  The links of a chained file
// that differ from the announced rate or channels are converted to them.
// The rule kept with the metadata reader (tag/ogg/ogg_impl.h): for every
// file that vorbisfile plays, a stream from a time (a time seek, or a byte
// range from its whole second) starts on the whole stream's sample at that
// time where the links up to it are at the served rate (else on the sample
// that ov_time_seek aims ov_pcm_seek at), and gives the samples vorbisfile
// decodes from there, up to the listed duration, which is ov_time_total;
// the whole stream is the links one after the other, each decoded on its
// own, with the time of pages lost to damage kept as silence.
#include <corda_lpcm/corda_lpcm.h>

#include <tarvo_ffaudio/ffaudio_convert.h>
#include <tarvo_tag/tag_reader.h>
#include <tarvo_util/sys_file.h>
#include <tarvo_util/sys_log.h>
#include <tarvo_util/sys_owner.h>
#include <tarvo_util/utf8file.h>

#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// What vorbisfile sees as the whole file: the bytes [begin, end) of it,
// read from pos on.
struct source {
  int file;
  int64_t begin, end, pos;
};

size_t cb_read(void *ptr, size_t size, size_t items, void *user)
{
  auto *s = static_cast<source *>(user);
  if (!size || !items || items > UINT32_MAX / size) return 0;
  uint32_t want = uint32_t(std::min<int64_t>(int64_t(size * items), std::max<int64_t>(s->end - s->pos, 0))), have = 0;
  while (have < want) {
    uint32_t got = 0;
    if (!sys_file_read(s->file, static_cast<char *>(ptr) + have, want - have, &got) || !got) break;
    have += got;
  }
  s->pos += have;
  // Whole items only: a part item at the end is given up.
  return have / size;
}

int cb_seek(void *user, ogg_int64_t offset, int whence)
{
  auto *s = static_cast<source *>(user);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  int64_t base = whence == SEEK_SET ? s->begin : whence == SEEK_CUR ? s->pos : s->end;
  // Guarded against overflow: offsets come from the stream's own pages.
  int64_t target, at = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < s->begin || target > s->end) return -1;
  if (!sys_file_seek_set(s->file, target, &at)) return -1;
  s->pos = target;
  return 0;
}

// The file is the caller's; it closes it after ov_clear.
int cb_close(void *) { return 0; }

long cb_tell(void *user)
{
  auto *s = static_cast<source *>(user);
  return long(s->pos - s->begin);
}

const ov_callbacks lpcm_vorbis_callbacks = {cb_read, cb_seek, cb_close, cb_tell};
// Without seeking vorbisfile reads a chained file link after link and
// searches none ahead.
const ov_callbacks lpcm_vorbis_stream_callbacks = {cb_read, nullptr, cb_close, nullptr};

// The whole file, read from where it stands.
bool source_whole(int file, source *s)
{
  sys_file_stat_rec st;
  *s = source{file, 0, 0, 0};
  if (!sys_file_fstat(file, &st) || st.size > uint64_t(INT64_MAX) || !sys_file_seek_pos(file, &s->pos)) return false;
  s->end = int64_t(st.size);
  return true;
}

// vorbisfile on the source's bytes from their start.  Opened for seeking
// only where they end in their first link, since vorbisfile's search of
// the links loses memory when a later link is damaged.
int open_span(source *s, OggVorbis_File *vf, bool seekable)
{
  if (!sys_file_seek_set(s->file, s->begin, &s->pos)) return -1;
  return ov_open_callbacks(s, vf, nullptr, 0, seekable ? lpcm_vorbis_callbacks : lpcm_vorbis_stream_callbacks);
}

bool decodable_format(const vorbis_info *vi)
{
  return vi && (vi->rate == 44100 || vi->rate == 48000) && (vi->channels == 1 || vi->channels == 2);
}

// Vorbis's channel order, by count, as indexes into the planes of the
// default layout of that count.
const int kVorbisOrder[MSF_LPCM_VORBIS_CHANNELS_MAX][MSF_LPCM_VORBIS_CHANNELS_MAX] = {
    {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}, {0, 2, 1, 6, 5, 3, 4},
    {0, 2, 1, 7, 5, 6, 3, 4}};

void frame_free(AVFrame *f) { av_frame_free(&f); }

// Decoded samples as the wire takes them, and the converter of the links
// that are not in the announced format.
struct pcm_out {
  const msf_lpcm_job *job;
  msf_lpcm_out *out;
  own::ptr<FfConverter, ffaudio_converter_free> conv;
  own::ptr<AVFrame, frame_free> frame;
  std::vector<uint8_t> bytes;
  bool unordered = false;  // within a link played as silence for its channel count
  uint64_t silence_carry = 0;  // of that link's frames, times the announced rate
  bool damaged = false;  // a link passed over for its headers, said once
};

// Native 16-bit samples in bytes, sent big-endian.
bool put_native(pcm_out *o)
{
  for (size_t i = 0; i + 1 < o->bytes.size(); i += 2) {
    uint16_t v;
    std::memcpy(&v, &o->bytes[i], 2);
    o->bytes[i] = uint8_t(v >> 8);
    o->bytes[i + 1] = uint8_t(v);
  }
  bool ok = o->bytes.empty() || msf_lpcm_out_put(o->out, o->bytes.data(), uint32_t(o->bytes.size()));
  o->bytes.clear();
  return ok;
}

// A link in the announced format, big-endian: rounded to the nearest,
// halves to even, and clipped as ov_read does.
bool put_as_is(pcm_out *o, float **pcm, long frames, int channels)
{
  o->bytes.resize(size_t(frames) * size_t(channels) * 2);
  uint8_t *d = o->bytes.data();
  for (long i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) {
      float x = pcm[c][i] * 32768.f;
      int v = x >= 32767.f ? 32767 : x <= -32768.f ? -32768 : int(std::lrint(double(x)));
      *d++ = uint8_t(uint16_t(v) >> 8);
      *d++ = uint8_t(v);
    }
  bool ok = msf_lpcm_out_put(o->out, o->bytes.data(), uint32_t(o->bytes.size()));
  o->bytes.clear();
  return ok;
}

// What the converter holds, once a link in another format has ended.
bool put_held(pcm_out *o)
{
  if (!o->conv.p) return true;
  bool ok = ffaudio_flush(o->conv.p, &o->bytes) == 0 && put_native(o);
  ffaudio_reset(o->conv.p);
  return ok;
}

// A link whose channels have no known order keeps its time as silence
// where it stands, so that the links after it play where the chain times
// them (said once).  Its frames are counted at the announced rate, the
// part frame carried to the next read.
bool put_silence(pcm_out *o, long frames, const vorbis_info *vi)
{
  if (!o->unordered) {
    sys_log_print(SYS_LOG_WARNING, "%s: a Vorbis link of %d channels plays as silence (at most %d have a known order)",
                  o->job->path, vi->channels, MSF_LPCM_VORBIS_CHANNELS_MAX);
    o->silence_carry = 0;
  }
  o->unordered = true;
  if (!put_held(o)) return false;
  o->silence_carry += uint64_t(frames) * o->job->rate;
  uint64_t n = o->silence_carry / uint64_t(vi->rate);
  o->silence_carry %= uint64_t(vi->rate);
  o->bytes.assign(size_t(n) * o->job->channels * 2, 0);
  return put_native(o);
}

// A link in another format: through the converter, which keeps what its
// resampler holds until the next link or the end.
bool put_converted(pcm_out *o, float **pcm, long frames, const vorbis_info *vi)
{
  if (vi->channels > MSF_LPCM_VORBIS_CHANNELS_MAX) return put_silence(o, frames, vi);
  if (!o->conv.p && !(o->conv.p = ffaudio_converter_new(int(o->job->channels), int(o->job->rate)))) return false;
  if (!o->frame.p && !(o->frame.p = av_frame_alloc())) return false;
  AVFrame *f = o->frame.p;
  f->format = AV_SAMPLE_FMT_FLTP;
  f->sample_rate = int(vi->rate);
  f->nb_samples = int(frames);
  av_channel_layout_uninit(&f->ch_layout);
  av_channel_layout_default(&f->ch_layout, vi->channels);
  for (int c = 0; c < vi->channels; c++)
    f->data[c] = reinterpret_cast<uint8_t *>(pcm[kVorbisOrder[vi->channels - 1][c]]);
  f->extended_data = f->data;
  int r = ffaudio_convert(o->conv.p, f, 0, &o->bytes);
  // A frame that cannot be converted adds nothing; the next may.
  return r != AVERROR(ENOMEM) && put_native(o);
}

bool put_frames(pcm_out *o, float **pcm, long frames, const vorbis_info *vi)
{
  if (vi->channels <= MSF_LPCM_VORBIS_CHANNELS_MAX) o->unordered = false;
  bool same = uint32_t(vi->rate) == o->job->rate && uint32_t(vi->channels) == o->job->channels;
  return same ? put_held(o) && put_as_is(o, pcm, frames, vi->channels) : put_converted(o, pcm, frames, vi);
}

// A stream's link whose headers vorbisfile refuses (no channels, rate 0):
// each read passes one of its pages, until the next link's headers.  The
// chain's times leave it out too.
bool passed_over(pcm_out *o, long got)
{
  if (got != OV_EBADHEADER && got != OV_ENOTVORBIS) return false;
  if (!o->damaged) sys_log_print(SYS_LOG_WARNING, "%s: a damaged Vorbis link is passed over", o->job->path);
  o->damaged = true;
  return true;
}

// What a stream drops before its first sample: a time, counted at each
// link's rate, or a number of samples.
struct lead_in {
  double seconds = 0;
  int64_t samples = 0;
  // Or, from 0 on, the granule position of the first sample to keep, in a
  // stream of one link: placed by vorbisfile's reckoning from the pages'
  // granules, which a page lost to damage does not move.
  int64_t until = -1;
};

// Of `got` samples at rate just read, the first of which is the link's
// sample `start` on vorbisfile's count, those the lead-in still drops.  A
// time is cut to the sample below, as ov_time_seek aims.  Before its first
// granule vorbisfile counts a stream's samples from 0, below any granule
// past the first page that `until` names.
long lead_in_drop(int64_t start, lead_in *skip, long got, long rate)
{
  int64_t want;
  if (skip->until >= 0) {
    want = skip->until - start;
    if (want < got) skip->until = -1;
    return long(std::clamp<int64_t>(want, 0, got));
  }
  want = skip->samples ? skip->samples : int64_t(skip->seconds * double(rate));
  long drop = long(std::clamp<int64_t>(want, 0, got));
  if (skip->samples) skip->samples -= drop;
  else skip->seconds = drop < got ? 0 : std::max(skip->seconds - double(drop) / double(rate), 0.0);
  return drop;
}

// n samples from the link's sample `start` on, past the lead-in.
bool put_after_lead_in(pcm_out *o, lead_in *skip, int64_t start, float **pcm, long n, const vorbis_info *vi)
{
  long drop = lead_in_drop(start, skip, n, vi->rate);
  if (drop == n) return true;
  std::vector<float *> from(pcm, pcm + vi->channels);
  for (float *&p : from) p += drop;
  return put_frames(o, from.data(), n - drop, vi);
}

// The samples of pages lost to damage, which the granules after them
// count: silence where they stand, so that the stream keeps the timeline
// that seeks follow.
bool put_gap(pcm_out *o, lead_in *skip, int64_t start, int64_t n, const vorbis_info *vi)
{
  std::vector<float> zero(MSF_LPCM_VORBIS_READ_FRAMES, 0.f);
  std::vector<float *> planes(size_t(vi->channels), zero.data());
  for (int64_t done = 0; done < n && o->out->budget;) {
    long part = long(std::min<int64_t>(n - done, MSF_LPCM_VORBIS_READ_FRAMES));
    if (!put_after_lead_in(o, skip, start + done, planes.data(), part, vi)) return false;
    done += part;
  }
  return true;
}

// The samples read after a hole, held until the granule that places them
// is read: vorbisfile counts on from the samples before the hole until
// then.  from: where the samples before the hole ended.
struct after_hole {
  bool open = false;
  int64_t from = 0;     // -1: the hole came before any sample
  int64_t counted = 0;  // where vorbisfile counted the first held sample
  std::vector<std::vector<float>> planes;
  long frames() const { return planes.empty() ? 0 : long(planes[0].size()); }
};

bool hold(after_hole *h, int64_t start, float **pcm, long got, const vorbis_info *vi)
{
  if (!h->frames()) h->counted = start;
  try {
    h->planes.resize(size_t(vi->channels));
    for (int c = 0; c < vi->channels; c++) h->planes[size_t(c)].insert(h->planes[size_t(c)].end(), pcm[c], pcm[c] + got);
  } catch (const std::bad_alloc &) {
    return false;
  }
  return true;
}

// The held samples out, after the silence of the lost pages when `placed`
// is where the granules put the first of them (-1: no granule did; they
// stay where vorbisfile counted them).  A hole before any sample (a seek
// that vorbisfile placed before it) leaves silence only from the sample
// the seek asked for.
bool release(after_hole *h, int64_t placed, lead_in *skip, pcm_out *o, const vorbis_info *vi)
{
  bool ok = true;
  if (placed < 0) placed = h->counted;
  // A seek to a sample within the hole starts with the rest of its silence.
  int64_t from = h->from >= 0 ? h->from : skip->until >= 0 && skip->until < placed ? skip->until : -1;
  if (from >= 0 && placed > from && placed - from <= int64_t(vi->rate) * MSF_LPCM_VORBIS_GAP_SECONDS)
    ok = put_gap(o, skip, from, placed - from, vi);
  else if (h->from >= 0)
    placed = h->from;
  std::vector<float *> planes;
  for (auto &p : h->planes) planes.push_back(p.data());
  if (ok && h->frames()) ok = put_after_lead_in(o, skip, placed, planes.data(), h->frames(), vi);
  *h = after_hole{};
  return ok;
}

// vf to its end or until the budget is spent, its lead-in dropped.  holes:
// a stream's new links that cannot be played are passed over.
// last_granule: the granule of the link's last page, or -1.  vorbisfile
// places no sample by that granule, so samples held after a hole just
// before the last page are placed to end on it: the hole is silence of the
// length the granules give, and the link keeps its length on the timeline.
// The decoder cannot trim a last packet cut short there (it counts on
// through the hole), so the last page may play early by its last packet's
// trimmed part, less than a block; no granule tells that part once the
// page before is lost.
bool decode(OggVorbis_File *vf, bool holes, int64_t last_granule, lead_in *skip, pcm_out *o)
{
  int section = -1, last = -1;
  int64_t next = -1;  // where the samples read of the link end
  after_hole h;
  const vorbis_info *vi = nullptr;
  while (o->out->budget) {
    float **pcm = nullptr;
    long got = ov_read_float(vf, &pcm, MSF_LPCM_VORBIS_READ_FRAMES, &section);
    // A page lost to damage is passed over, as vorbisfile's own reads go on.
    if (got == OV_HOLE && !h.open) h = after_hole{true, next, 0, {}};
    if (got == OV_HOLE || (holes && passed_over(o, got))) continue;
    if (got < 0) return false;  // damaged past what vorbisfile skips itself
    if (got == 0) break;
    if (h.open && last >= 0 && section != last && !release(&h, -1, skip, o, vi)) return false;
    vi = ov_info(vf, section);
    if (!vi || vi->rate < 1 || vi->channels < 1) return false;
    int64_t start = ov_pcm_tell(vf) - got;
    if (section != last) next = -1;
    last = section;
    if (h.open && (start == next || next < 0) && h.frames() < int64_t(vi->rate) * MSF_LPCM_VORBIS_GAP_SECONDS) {
      if (!hold(&h, start, pcm, got, vi)) return false;
      next = start + got;
      continue;
    }
    if (h.open && !release(&h, start - h.frames(), skip, o, vi)) return false;
    next = start + got;
    if (!put_after_lead_in(o, skip, start, pcm, got, vi)) return false;
  }
  if (!h.open) return true;
  bool whole_link = o->out->budget && last_granule >= h.frames() && h.frames();
  return release(&h, whole_link ? last_granule - h.frames() : -1, skip, o, vi);
}

// Where a link's first audio page stands, read before vorbisfile opens
// the link: the page's granule, the granule of the link's first sample, and
// the samples decoded before that sample (-1, 0 and 0 where unknown).
struct link_head {
  int64_t granule = -1, first = 0, lead = 0;
};

link_head head_of(int file, uint64_t begin, uint64_t end)
{
  link_head h;
  if (!tag_ogg_link_head(file, begin, end, &h.granule, &h.first, &h.lead)) h = link_head{};
  return h;
}

// vf, opened for seeking on one link, placed on the sample `at` of the
// link, the samples before it left in skip.  Within the first audio page
// vorbisfile counts from the first sample decoded, which lies `lead`
// samples before the link's first one in a stream cut by a copying tool:
// that page is decoded from the link's audio data on (found as vorbisfile
// finds it where a damaged page comes first, which its page search for
// sample 0 refuses).  Past it, ov_pcm_seek places the
// decoder by granules; in a link saved from mid-way (starting past granule
// 0) it counts the link's samples from its start but reads the granules
// unreduced, and so stops short: counted from granule 0 instead, both
// agree.
bool seek_sample(OggVorbis_File *vf, const link_head &head, ogg_int64_t at, lead_in *skip)
{
  ogg_int64_t base = vf->pcmlengths[0];
  if (head.granule >= 0 && at <= head.granule - base) {
    *skip = lead_in{0, at + head.lead};
    return ov_raw_seek(vf, vf->dataoffsets[0]) == 0;
  }
  // To the page before the sample, and on to it through decode, which
  // places samples after a page lost to damage by the granules (vorbisfile
  // decoding on to it counts on through the hole).
  *skip = lead_in{0, 0, at + base};
  vf->pcmlengths[0] -= base;
  vf->pcmlengths[1] += base;
  return ov_pcm_seek_page(vf, at + base) == 0;
}

// The sample of the link that plays `ms` into a chain.  Where the link and
// those before it are at the served rate, the links' samples before it are
// the stream's, and the sample is the stream's own, counted in integers: a
// byte range from late in a long chain is then the whole stream's bytes
// (the time summed in doubles fell a sample short there).  Otherwise the
// sample ov_time_seek aims at: the samples of the links before and the
// time past the link's start, summed in doubles and cut to the sample
// below.
ogg_int64_t link_sample(const vorbis_info *vi, uint32_t served_rate, int64_t samples_before, double start, uint32_t ms)
{
  if (uint32_t(vi->rate) == served_rate && std::fabs(double(samples_before) / double(vi->rate) - start) < 1e-6)
    return int64_t(ms) * vi->rate / 1000 - samples_before;
  double at = double(ms) * 0.001;
  return ogg_int64_t(double(samples_before) + (at - start) * double(vi->rate)) - samples_before;
}

// Where the link that begins at `begin` ends: at the first BOS page after
// one that is not, as libogg finds the pages (a damaged page searched
// past), or at end; and the granule of its last page, where the link is of
// one stream (-1 otherwise).  Its bytes are read once more by vorbisfile
// at once.
struct link_bytes {
  int64_t end, last_granule;
};

link_bytes link_end(int file, int64_t begin, int64_t end)
{
  own::rec<ogg_sync_state, ogg_sync_clear> oy;
  ogg_sync_init(&oy);
  int64_t page = begin, at = 0;  // where the next page libogg gives begins
  link_bytes l{end, -1};
  bool data = false, one_stream = true;
  int serial = 0;
  if (!sys_file_seek_set(file, begin, &at)) return l;
  for (;;) {
    ogg_page og;
    long more = ogg_sync_pageseek(&oy, &og);
    if (more > 0 && ogg_page_bos(&og) && data) {
      l.end = page;
      break;
    }
    if (more > 0 && page == begin) serial = ogg_page_serialno(&og);
    if (more > 0 && ogg_page_serialno(&og) != serial) one_stream = false;
    if (more > 0 && ogg_page_granulepos(&og) != -1) l.last_granule = ogg_page_granulepos(&og);
    if (more != 0) {
      data = data || (more > 0 && !ogg_page_bos(&og));
      page += more < 0 ? -more : more;
      continue;
    }
    uint32_t want = uint32_t(std::min<int64_t>(MSF_LPCM_OGG_SCAN_READ, end - at)), got = 0;
    char *buf = want ? ogg_sync_buffer(&oy, long(want)) : nullptr;
    if (!buf || !sys_file_read(file, buf, want, &got) || !got) break;
    ogg_sync_wrote(&oy, long(got));
    at += got;
  }
  if (!one_stream) l.last_granule = -1;
  return l;
}

// The granule of the last page of vf's one link, opened for seeking:
// vorbisfile counts from the first, the link's samples after it.
int64_t last_granule_of(const OggVorbis_File *vf)
{
  return vf->pcmlengths ? vf->pcmlengths[0] + vf->pcmlengths[1] : -1;
}

// The source's bytes as a stream from their start, its lead-in dropped:
// link by link, each opened on its own bytes, since vorbisfile reading
// on takes a link of the same serial number as the last for more of it
// (its first packets then overlap the last link's end).
bool stream_from(source *s, lead_in skip, pcm_out *o)
{
  for (int64_t begin = s->begin; begin < s->end && o->out->budget;) {
    link_bytes bytes = link_end(s->file, begin, s->end);
    source link{s->file, begin, bytes.end, 0};
    OggVorbis_File vf;
    // A link whose headers vorbisfile refuses plays nothing.
    if (open_span(&link, &vf, false) < 0) {
      passed_over(o, OV_EBADHEADER);
    } else {
      bool ok = decode(&vf, true, bytes.last_granule, &skip, o);
      ov_clear(&vf);
      if (!ok) return false;
    }
    begin = link.end;
  }
  return true;
}

// A file of one link from the time.
bool from_time(source *s, pcm_out *o)
{
  link_head head = head_of(s->file, uint64_t(s->begin), uint64_t(s->end));
  OggVorbis_File vf;
  if (open_span(s, &vf, true) < 0) return false;
  lead_in skip;
  const vorbis_info *vi = ov_info(&vf, -1);
  bool ok = vi && seek_sample(&vf, head, std::min(link_sample(vi, o->job->rate, 0, 0, o->job->start_ms), ov_pcm_total(&vf, -1)), &skip) &&
            decode(&vf, false, last_granule_of(&vf), &skip, o);
  ov_clear(&vf);
  return ok;
}

// A chained file from the link that plays at the job's start: that link's
// bytes alone, opened for seeking, then the links after it as a stream.
bool from_link(const source *s, const tag_ogg_link &l, pcm_out *o)
{
  source link{s->file, int64_t(l.begin), int64_t(l.end), 0};
  link_head head = head_of(s->file, l.begin, l.end);
  OggVorbis_File vf;
  if (open_span(&link, &vf, true) < 0) return false;
  const vorbis_info *vi = ov_info(&vf, -1);
  if (!vi) {
    ov_clear(&vf);
    return false;
  }
  ogg_int64_t into =
      std::clamp<ogg_int64_t>(link_sample(vi, o->job->rate, l.samples_before, l.start, o->job->start_ms), 0, l.samples);
  if (ov_pcm_total(&vf, -1) != l.samples) {
    // vorbisfile sees the link's bytes alone otherwise than within the
    // file (a damaged page whose length runs past them hides the rest):
    // the file is decoded from the link on, up to the sample, counted
    // within the first page and placed by granules past it (from the first
    // sample's granule as read here: vorbisfile alone may not have seen it).
    bool first_page = head.granule >= 0 && into <= head.granule - head.first;
    ov_clear(&vf);
    source rest{s->file, link.begin, s->end, 0};
    return stream_from(&rest, first_page ? lead_in{0, into + head.lead} : lead_in{0, 0, into + head.first}, o);
  }
  lead_in skip;
  bool ok = seek_sample(&vf, head, into, &skip) && decode(&vf, true, last_granule_of(&vf), &skip, o);
  ov_clear(&vf);
  if (!ok || !o->out->budget || link.end >= s->end) return ok;
  // The stream goes on from the next link that plays: one whose headers
  // vorbisfile refuses, opened first, would end it.
  tag_ogg_link next;
  bool after = tag_ogg_link_at(s->file, l.start + l.seconds, &next) && next.begin >= l.end;
  source rest{s->file, after ? int64_t(next.begin) : link.end, s->end, 0};
  return stream_from(&rest, lead_in{}, o);
}

bool stream(source *s, const msf_lpcm_job *job, msf_lpcm_out *out)
{
  double at = double(job->start_ms) * 0.001;
  pcm_out o{job, out, {}, {}, {}};
  tag_ogg_link l;
  bool ok;
  if (tag_ogg_one_link(s->file))
    ok = from_time(s, &o);
  else if (at > 0 && tag_ogg_link_at(s->file, at, &l))
    ok = from_link(s, l, &o);
  else if (at > 0)
    ok = stream_from(s, lead_in{at, 0}, &o);
  else
    // From the first link's first sample, as a file of one link plays.
    ok = stream_from(s, lead_in{0, head_of(s->file, uint64_t(s->begin), uint64_t(s->end)).lead}, &o);
  return ok && put_held(&o) && msf_lpcm_out_finish(out);
}

}  // namespace

extern "C" {

// The first link's headers only: the served format is the first link's.
int lpcm_vorbis_decodable_fd(int file)
{
  source s;
  OggVorbis_File vf;
  if (!source_whole(file, &s) || ov_test_callbacks(&s, &vf, nullptr, 0, lpcm_vorbis_callbacks) < 0) return 0;
  int ok = decodable_format(ov_info(&vf, -1));
  ov_clear(&vf);
  return ok;
}

int lpcm_vorbis_stream_fd(int file, const msf_lpcm_job *job, msf_lpcm_out *out)
{
  source s;
  return source_whole(file, &s) && stream(&s, job, out);
}

}  // extern "C"
