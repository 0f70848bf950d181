// MPEG audio frames: the first three consistent frames behind an ID3v2
// tag, the Xing, VBRI or Info header, believed when it agrees with the
// file and else every frame counted, the duration and average bitrate.
//
// The rule the duration keeps: it is the time of every frame from the
// first confirmed one to the end of the audio (a frame is the one at the
// end of the last, or the next sync whose frame is of the first frame's
// layer and is followed by a header of its version and rate, or the end),
// less the header frame; or,
// where the header's byte count is exactly what that span holds and its
// frame count holds at an Info header's rate or under the encoder's
// checksum, the header's frame count.  Nothing is guessed from a mean rate
// but where a first listing asks for an estimate, which it is told of.
#include <tarvo_tag/tag_limits.h>
#include <tarvo_tag/tag_reader.h>

#include <algorithm>
#include <cstring>

#include "mp3_impl.h"

namespace {

using mp3::file_window;

enum { kVersion25 = 0, kVersion2 = 2, kVersion1 = 3 };
enum { kLayer3 = 1, kLayer2 = 2, kLayer1 = 3 };

// kbit/s by bitrate index: MPEG-1 Layer I, II, III, then MPEG-2/2.5 Layer
// I and Layers II and III.
const uint16_t kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

const uint32_t kSampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};

uint32_t bitrate_of(uint32_t version, uint32_t layer, uint32_t index)
{
  uint32_t row = version == kVersion1 ? 3 - layer : (layer == kLayer1 ? 3 : 4);
  return kBitrates[row][index] * 1000u;
}

// Samples a frame carries; a frame's bytes are samples / 8 × bitrate /
// sample rate.
uint32_t samples_per_frame(const mp3_header &h)
{
  if (h.layer == kLayer1) return 384;
  if (h.layer == kLayer3 && h.version != kVersion1) return 576;
  return 1152;
}

uint32_t frame_length(const mp3_header &h, uint32_t bitrate, uint32_t padding)
{
  if (h.layer == kLayer1) return (12 * bitrate / h.sample_rate + padding) * 4;
  return samples_per_frame(h) / 8 * bitrate / h.sample_rate + padding;
}

// The header in b, or false for one that no stream can have.
bool header_decode(const unsigned char *b, mp3_header *h)
{
  uint32_t version = b[1] >> 3 & 3, layer = b[1] >> 1 & 3, rate = b[2] >> 4, freq = b[2] >> 2 & 3;
  if (version == 1 || layer == 0 || rate == 0 || rate == 15 || freq == 3) return false;
  *h = mp3_header{};
  h->version = version;
  h->layer = layer;
  h->crc = (b[1] & 1) == 0;
  h->bitrate = bitrate_of(version, layer, rate);
  h->sample_rate = kSampleRates[version][freq];
  h->padding = b[2] >> 1 & 1;
  h->private_bit = b[2] & 1;
  h->channel_mode = b[3] >> 6;
  h->mode_extension = b[3] >> 4 & 3;
  h->copyright = b[3] >> 3 & 1;
  h->original = b[3] >> 2 & 1;
  h->emphasis = b[3] & 3;
  h->frame_length = frame_length(*h, h->bitrate, h->padding);
  return true;
}

// A frame sync (0xFF and three set bits) and a valid header at b.
bool sync_header(const unsigned char *b, mp3_header *h)
{
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && header_decode(b, h);
}

// Frames of one stream agree in all but bitrate, padding and the mode
// extension, which joint stereo sets frame by frame.
bool same_stream(const mp3_header &a, const mp3_header &b)
{
  return a.version == b.version && a.layer == b.layer && a.crc == b.crc && a.sample_rate == b.sample_rate &&
         a.private_bit == b.private_bit && a.channel_mode == b.channel_mode && a.copyright == b.copyright &&
         a.original == b.original && a.emphasis == b.emphasis;
}

// The Xing, VBRI or Info header of a stream's first frame; a count it
// does not carry is 0.  cbr: an Info header, written for a constant rate;
// sealed: the encoder's tag behind it carries a checksum that holds over
// the counts.
struct vbr_header {
  bool present = false;
  uint32_t frames = 0, bytes = 0;
  bool cbr = false, sealed = false;
  mp3_header own;  // of the frame that carries it
};

struct scan {
  file_window w;
  mp3_info *info;
  uint64_t first = 0;  // offset of the first confirmed frame
  uint64_t next = 0;   // where the frame after the last one found starts
  vbr_header vh;       // in the frame at first
  // Frames counted at another sample rate or frame size than the first
  // one's (files joined from two recordings), and the time they take.
  uint64_t foreign = 0, foreign_ns = 0;
  scan(int file, mp3_info *i) : w(file, i->file_size), info(i) {}
};

// The next frame sync (0xFF and three set bits) at or after pos with a
// whole header before the end of the file, starting before end.
bool sync_find(file_window &w, uint64_t pos, uint64_t end, uint64_t *found, mp3_header *h)
{
  while (pos < end) {
    uint32_t got;
    const unsigned char *b = w.at(pos, 4, &got);
    if (!b || got < 4) return false;
    uint32_t starts = uint32_t(std::min<uint64_t>(got - 3, end - pos));
    for (uint32_t i = 0; i < starts; i++) {
      auto *q = static_cast<const unsigned char *>(std::memchr(b + i, 0xFF, starts - i));
      if (!q) break;
      i = uint32_t(q - b);
      if ((b[i + 1] & 0xE0) == 0xE0 && header_decode(b + i, h)) {
        *found = pos + i;
        return true;
      }
    }
    pos += starts;
  }
  return false;
}

// A frame count and byte count could be true when the frames they count
// (and the header's own frame, which the bytes take in) could fill the
// bytes in this stream.
bool vbr_plausible(const mp3_header &h, uint32_t frames, uint32_t bytes)
{
  uint64_t smallest = frame_length(h, bitrate_of(h.version, h.layer, 1), 0);
  uint64_t largest = frame_length(h, bitrate_of(h.version, h.layer, 14), 1);
  return frames && smallest * frames <= bytes && largest * (uint64_t(frames) + 1) >= bytes;
}

// An Info header counts frames of its own frame's size: its bytes are
// that many frames and its own, give or take the padding, which an
// encoder spreads so that the stream never strays a slot from its rate.
bool cbr_counts_hold(const vbr_header &v)
{
  const mp3_header &h = v.own;
  unsigned __int128 bits = (unsigned __int128)v.bytes * 8 * h.sample_rate;
  unsigned __int128 want = (unsigned __int128)(uint64_t(v.frames) + 1) * samples_per_frame(h) * h.bitrate;
  unsigned __int128 off = bits > want ? bits - want : want - bits;
  return off <= (unsigned __int128)samples_per_frame(h) * h.bitrate;
}

// A header's counts are believed only when both hold: its byte count is
// what the file holds from its frame to the end of the audio (the header
// of a joined file's first part, or of a cut file, counts other bytes),
// and its frame count is that of an Info header's rate, or sealed by the
// encoder's checksum.  A count edited by hand, or a header of some other
// writer, leaves the frames to be counted.
bool vbr_trusted(const scan &s, uint64_t audio_end)
{
  const vbr_header &v = s.vh;
  if (!v.present || audio_end <= s.first) return false;
  uint64_t have = audio_end - s.first;
  uint64_t off = have > v.bytes ? have - v.bytes : v.bytes - have;
  if (off > TAG_MP3_VBR_BYTES_SLACK || !vbr_plausible(s.info->header, v.frames, v.bytes)) return false;
  return v.cbr ? cbr_counts_hold(v) : v.sealed;
}

// The CRC-16 (polynomial 0x8005, reflected) of an encoder's tag.
uint16_t crc16(const unsigned char *b, uint32_t n, uint16_t crc = 0)
{
  for (uint32_t i = 0; i < n; i++) {
    crc ^= b[i];
    for (int k = 0; k < 8; k++) crc = crc & 1 ? uint16_t(crc >> 1 ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

// The encoder's tag of 36 bytes after a Xing or Info header ends in a
// checksum of the frame before it.  One writer sums 190 bytes of its
// frame buffer whatever the frame's size, the checksum's own place and
// what lies past a short frame taken as zeros.
bool tag_sealed(file_window &w, uint64_t frame, uint32_t frame_len, uint32_t tag_end)
{
  const uint32_t kSummed = 190;
  uint32_t got;
  const unsigned char *b = w.at(frame, std::max(tag_end, kSummed), &got);
  if (!b || tag_end > got || tag_end > frame_len || tag_end < 2) return false;
  uint16_t stored = uint16_t(b[tag_end - 2] << 8 | b[tag_end - 1]);
  if (crc16(b, tag_end - 2) == stored) return true;
  if (tag_end > kSummed) return false;
  unsigned char sum[kSummed] = {};
  std::memcpy(sum, b, std::min({got, frame_len, kSummed}));
  sum[tag_end - 2] = sum[tag_end - 1] = 0;
  return crc16(sum, kSummed) == stored;
}

// VBRI stands 32 bytes past the header; Xing (or Info, which encoders
// write for a constant rate) after the side information, its counts,
// table and quality present as its flags say, then the encoder's tag.
bool vbr_read(scan &s, uint64_t frame)
{
  const mp3_header &h = s.info->header;
  unsigned char b[16];
  s.vh = vbr_header{};
  s.vh.own = h;
  if (!s.w.read(frame + 36, b, 4)) return false;
  if (std::memcmp(b, "VBRI", 4) == 0) {
    if (!s.w.read(frame + 46, b, 8)) return false;
    s.vh.present = true;
    s.vh.frames = mp3::big32(b + 4);
    s.vh.bytes = mp3::big32(b);
    return true;
  }
  bool mono = h.channel_mode == 3;
  uint32_t side = h.version == kVersion1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  uint32_t at = 4 + side + (h.crc ? 2 : 0);
  if (!s.w.read(frame + at, b, 16)) return true;  // a frame too short for a header
  s.vh.cbr = std::memcmp(b, "Info", 4) == 0;
  if (std::memcmp(b, "Xing", 4) != 0 && !s.vh.cbr) return true;
  uint32_t flags = mp3::big32(b + 4);
  s.vh.present = true;
  const unsigned char *field = b + 8;
  if (flags & 1) s.vh.frames = mp3::big32(field), field += 4;
  if (flags & 2) s.vh.bytes = mp3::big32(field);
  uint32_t tag_at = at + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  s.vh.sealed = tag_sealed(s.w, frame, h.frame_length, tag_at + 36);
  return true;
}

// Where the audio may begin: after the ID3v2 tags at the start, however
// many there are, each passed by its declared size unread.
bool id3v2_skip(file_window &w, uint64_t *pos)
{
  for (*pos = 0;;) {
    uint32_t got;
    const unsigned char *b = w.at(*pos, 10, &got);
    if (!b) return false;
    if (got < 10 || std::memcmp(b, "ID3", 3) != 0) return got >= 3 || *pos > 0;
    *pos = mp3::id3v2_end(*pos, b);
  }
}

// The frame after a Xing, VBRI or Info header frame: writers set the
// header frame's mode bits as they please (stereo before joint-stereo
// frames, the "original" bit in mono files), so only its version, layer
// and rate must be the audio's; the audio's own header then stands for
// the stream.
bool after_header_frame(scan &s, const mp3_header &h, int count)
{
  const mp3_header &t = s.info->header;
  if (count != 1 || !s.vh.present || h.version != t.version || h.layer != t.layer || h.sample_rate != t.sample_rate)
    return false;
  s.info->header = h;
  return true;
}

// Three frames in a row of one stream; a frame that does not fit the
// first starts the count again from itself.
bool frames_confirm(scan &s)
{
  uint64_t pos;
  if (!id3v2_skip(s.w, &pos)) return false;
  uint64_t limit = pos + TAG_MP3_SYNC_SEARCH_MAX;
  for (int count = 0; count < 3;) {
    uint64_t at;
    mp3_header h;
    if (!sync_find(s.w, pos, limit, &at, &h)) {
      s.info->search_stopped = limit < s.info->file_size;
      return false;
    }
    if (count && (same_stream(h, s.info->header) || after_header_frame(s, h, count))) {
      count++;
    } else {
      s.info->header = h;
      s.info->non_audio_bytes = at + 4;
      s.first = at;
      count = 1;
      if (!vbr_read(s, at)) return false;
    }
    pos = at + h.frame_length;
  }
  s.next = pos;
  return true;
}

// A frame found by searching is believed when it is of the first frame's
// layer and a header of its own version and sample rate (or the end of the
// audio, or less than a header before it) follows it: junk between joined
// recordings holds sync bytes, seldom two such headers a frame apart.
bool resync_fits(scan &s, const mp3_header &h, uint64_t at, uint64_t end)
{
  // Another rate may follow where two recordings were joined.
  if (h.layer != s.info->header.layer) return false;
  uint64_t next = at + h.frame_length;
  if (next + 4 > end) return next <= end;  // no room for another header
  uint32_t got;
  const unsigned char *b = s.w.at(next, 4, &got);
  mp3_header n;
  return b && got >= 4 && sync_header(b, &n) && n.version == h.version && n.layer == h.layer &&
         n.sample_rate == h.sample_rate;
}

// The frame at pos, or the next believable one after it, wholly before end.
bool frame_next(scan &s, uint64_t pos, uint64_t end, uint64_t *at, mp3_header *h)
{
  uint32_t got;
  const unsigned char *b = s.w.at(pos, 4, &got);
  if (!b) return false;
  if (got >= 4 && sync_header(b, h)) {
    *at = pos;
    return pos + h->frame_length <= end;
  }
  for (; sync_find(s.w, pos, end, at, h); pos = *at + 1)
    if (*at + h->frame_length <= end && resync_fits(s, *h, *at, end)) return true;
  return false;
}

// Frames counted: all of them, and those at another sample rate or frame
// size than the first frame's (as in scan) with the time they take.
struct run {
  uint64_t frames = 0;
  uint64_t foreign = 0, foreign_ns = 0;
};

void frames_add(run *r, const mp3_header &first, const mp3_header &h)
{
  r->frames++;
  if (h.sample_rate != first.sample_rate || samples_per_frame(h) != samples_per_frame(first)) {
    r->foreign++;
    r->foreign_ns += uint64_t(samples_per_frame(h)) * 1000000000u / h.sample_rate;
  }
}

// Every frame after the first three to the end of the audio, stepping from
// header to header through reads of TAG_MP3_COUNT_READ bytes in file order;
// the frame that carries a Xing, VBRI or Info header holds no audio.
void frames_count(scan &s, uint64_t audio_end)
{
  // On the stack: a heap block this size went back to the system after
  // each file and cost its pages again for the next.
  unsigned char big[TAG_MP3_COUNT_READ];
  s.w.widen(big, sizeof big);
  run r;
  r.frames = 3;
  uint64_t at;
  mp3_header h;
  while (frame_next(s, s.next, audio_end, &at, &h)) {
    frames_add(&r, s.info->header, h);
    s.next = at + h.frame_length;
  }
  s.w.widen(s.w.small, sizeof s.w.small);
  if (s.vh.present) r.frames--;
  s.info->frames = uint32_t(std::min<uint64_t>(r.frames, UINT32_MAX));
  s.foreign = std::min<uint64_t>(r.foreign, s.info->frames);
  s.foreign_ns = r.foreign_ns;
}

// The frames from the first to the end of the audio as though every one
// had the rate of the first audio frame, the header's own left out: what
// a stream of one rate holds, and for any other an estimate that the
// caller learns is one.
void frames_estimate(scan &s, uint64_t audio_end)
{
  const mp3_header &h = s.info->header;
  uint64_t bytes = audio_end - std::min(audio_end, s.first);
  unsigned __int128 bits = (unsigned __int128)bytes * 8 * h.sample_rate;
  uint64_t per_frame = uint64_t(samples_per_frame(h)) * h.bitrate;
  uint64_t n = uint64_t((bits + per_frame / 2) / per_frame);
  if (s.vh.present && n) n--;
  // Never fewer than the frames the confirmation stepped through.
  uint64_t seen = s.vh.present ? 2 : 3;
  s.info->frames = uint32_t(std::min<uint64_t>(std::max(n, seen), UINT32_MAX));
  s.info->estimated = 1;
}

uint32_t le32(const unsigned char *b) { return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0]; }

// Where the audio ends: before an ID3v1 tag in the last 128 bytes and an
// APE tag before it (a 32-byte footer giving the size of its items and
// footer, and a header of 32 bytes when its flags say so).  One read.
bool audio_end_find(scan &s, uint64_t *end)
{
  uint64_t size = s.info->file_size;
  unsigned char b[128 + 32];
  uint32_t n = uint32_t(std::min<uint64_t>(sizeof b, size - std::min(size, s.first)));
  *end = size;
  if (n < 32) return true;
  if (!s.w.read_direct(size - n, b, n)) return false;
  if (n >= 128 && std::memcmp(b + n - 128, "TAG", 3) == 0) *end -= 128;
  uint32_t kept = uint32_t(n - (size - *end));
  const unsigned char *f = b + kept - 32;
  if (kept < 32 || std::memcmp(f, "APETAGEX", 8) != 0) return true;
  uint64_t ape = uint64_t(le32(f + 12)) + (le32(f + 20) >> 31 ? 32 : 0);
  if (ape >= 32 && ape <= *end - s.first) *end -= ape;
  return true;
}

uint32_t round_thousand(uint64_t v) { return uint32_t(std::min<uint64_t>((v + 500) / 1000 * 1000, UINT32_MAX)); }

}  // namespace

extern "C" int mp3_info_read(int file, const sys_file_stat_rec *st, int count_off, mp3_info *info)
{
  *info = mp3_info{};
  info->file_size = st->size;
  scan s(file, info);
  uint64_t end;
  if (!frames_confirm(s) || !audio_end_find(s, &end)) return 0;
  info->non_audio_bytes += info->file_size - end;
  if (vbr_trusted(s, end)) {
    info->vbr = 1;
    info->frames = s.vh.frames;
    info->audio_bytes = s.vh.bytes;
  } else {
    if (info->file_size <= info->non_audio_bytes) return 0;
    info->audio_bytes = info->file_size - info->non_audio_bytes;
    info->frames = 3;
    if (count_off == TAG_MP3_ESTIMATE) frames_estimate(s, end);
    else if (!count_off) frames_count(s, end);
  }
  if (count_off && count_off != TAG_MP3_ESTIMATE) return 1;
  mp3_header &h = info->header;
  uint32_t spf = samples_per_frame(h);
  if (s.foreign) {
    // Each part of a joined file at its own rate.
    auto own = (unsigned __int128)(info->frames - s.foreign) * spf * 1000000000u / h.sample_rate;
    uint64_t ns = uint64_t(std::min<unsigned __int128>(own + s.foreign_ns, UINT64_MAX));
    info->duration_ms = ns / 1000000u;
    unsigned __int128 bits = (unsigned __int128)info->audio_bytes * 8 * 1000000000u;
    h.bitrate = round_thousand(uint64_t(std::min<unsigned __int128>(bits / std::max<uint64_t>(ns, 1), UINT64_MAX - 1000)));
    return 1;
  }
  info->duration_ms = uint64_t(info->frames) * spf * 1000 / h.sample_rate;
  unsigned __int128 bytes_rate = (unsigned __int128)info->audio_bytes * h.sample_rate * 8;
  uint64_t frame_rate = uint64_t(info->frames) * spf;
  h.bitrate = round_thousand(uint64_t(std::min<unsigned __int128>(bytes_rate / frame_rate, UINT64_MAX - 1000)));
  return 1;
}
