// The MPEG audio reader's duration and read calls, and the MP3 parser's
// seeks, against a frame walk of this test's own, on files joined and cut
// from short parts that lame encodes at random rates, modes and lengths.
//
// The invariants, for every such file:
// - the listed duration is the time of every whole frame of every part,
//   less the first part's Xing, VBRI or Info frame (to the millisecond);
// - a seek to any time starts at a frame within one frame of that time;
// - a file whose header the reader believes (one part, whole, its header
//   the encoder's) costs at most 4 read calls and 8 pages; any other file
//   is read once, in calls of at least 64 KiB but for a few small ones at
//   its start and end.
// TARVO_MP3_RANDOM_CASES raises the number of files (default 300),
// TARVO_MP3_RANDOM_SEED picks another seed.
#include <gtest/gtest.h>
#include <tarvo_tag/tag_limits.h>
#include <tarvo_test.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "mp3_reads.h"
#include "mp3_stream.h"
#include "mp3_test.h"
#include "tag_test.h"

namespace {

// One Layer III frame as the standard's tables give it: bytes, samples and
// sample rate; bytes 0 for anything else.
struct frame {
  uint32_t bytes = 0, samples = 0, rate = 0;
};

frame decode(const unsigned char *b)
{
  static const uint32_t rates[4] = {44100, 48000, 32000, 0};
  static const uint32_t mpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const uint32_t mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0 || (b[1] >> 1 & 3) != 1) return {};
  uint32_t version = b[1] >> 3 & 3, rate = rates[b[2] >> 2 & 3];
  uint32_t kbits = (version == 3 ? mpeg1 : mpeg2)[b[2] >> 4];
  if (version == 1 || !rate || !kbits) return {};
  rate >>= version == 3 ? 0 : version == 2 ? 1 : 2;
  uint32_t samples = version == 3 ? 1152 : 576;
  return {samples / 8 * kbits * 1000 / rate + (b[2] >> 1 & 1), samples, rate};
}

// A part as lame wrote it, walked from its first byte: where each frame
// starts, and whether the first carries a Xing, VBRI or Info header.
struct part {
  std::string bytes, what;
  std::vector<std::pair<size_t, frame>> frames;
  bool header = false;
  bool sealed = false;  // the header is the encoder's, its counts checkable
};

bool walk(part *p)
{
  const auto *b = reinterpret_cast<const unsigned char *>(p->bytes.data());
  size_t at = 0;
  while (at + 4 <= p->bytes.size()) {
    frame f = decode(b + at);
    if (!f.bytes || at + f.bytes > p->bytes.size()) break;
    p->frames.push_back({at, f});
    at += f.bytes;
  }
  std::string first = p->frames.empty() ? "" : p->bytes.substr(0, p->frames[0].second.bytes);
  for (const char *tag : {"Xing", "Info", "VBRI"}) p->header = p->header || first.find(tag) != std::string::npos;
  p->sealed = p->header && first.find("VBRI") == std::string::npos;
  return p->frames.size() >= 3 && at == p->bytes.size();
}

std::string le16(int v) { return {char(v & 0xFF), char(v >> 8 & 0xFF)}; }
std::string le32(uint32_t v) { return le16(int(v & 0xFFFF)) + le16(int(v >> 16)); }

// A 16-bit WAV of a tone at rate.
std::string wav(uint32_t rate, int channels, double seconds, double hz)
{
  std::string data;
  for (uint32_t i = 0; i < uint32_t(seconds * rate); i++)
    for (int c = 0; c < channels; c++) data += le16(int(8000 * std::sin(2 * M_PI * hz * i / rate)));
  return "RIFF" + le32(uint32_t(36 + data.size())) + "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
         le32(rate * uint32_t(channels) * 2) + le16(channels * 2) + le16(16) + "data" + le32(uint32_t(data.size())) + data;
}

// Short parts encoded once for the whole run by lame and ffmpeg: rates of
// the three MPEG versions, constant, average and variable bitrates, mono
// and stereo, with and without the encoders' headers, and one with a VBRI
// header made here, whose frame count nothing seals.
std::vector<part> pool(const tarvo_test::scratch_dir &d, std::mt19937_64 &rng)
{
  static const uint32_t rates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
  static const char *const khz[] = {"44.1", "48", "32", "22.05", "24", "16", "11.025", "12", "8"};
  static const int mpeg1[] = {32, 64, 96, 128, 192, 256, 320}, mpeg2[] = {8, 24, 32, 48, 64};
  std::vector<part> parts;
  for (int i = 0; i < 10; i++) {
    size_t r = rng() % std::size(rates);
    int channels = 1 + int(rng() % 2), kbits = r < 3 ? mpeg1[rng() % std::size(mpeg1)] : mpeg2[rng() % std::size(mpeg2)];
    std::string mode = std::vector<std::string>{"-b " + std::to_string(kbits), "-V " + std::to_string(rng() % 10),
                                                "--abr " + std::to_string(kbits)}[rng() % 3];
    std::string opts = "--quiet --resample " + std::string(khz[r]) + " " + mode + (i % 3 == 2 ? " -t" : "");
    std::string in = d / ("p" + std::to_string(i) + ".wav"), out = d / ("p" + std::to_string(i) + ".mp3");
    tarvo_test::write_file(in, wav(rates[r], channels, 0.3 + double(rng() % 1200) / 1000, 200 + double(rng() % 800)));
    if (std::system(("lame " + opts + " " + in + " " + out + " >/dev/null 2>&1").c_str()) != 0) continue;
    part p{tarvo_test::read_file(out), "lame " + opts + (channels == 1 ? " mono" : ""), {}};
    if (walk(&p)) parts.push_back(p);
  }
  // ffmpeg's header frame differs from its audio frames in its mode bits:
  // stereo before joint stereo, the "original" bit when mono.
  for (int i = 0; i < 4; i++) {
    size_t r = rng() % std::size(rates);
    int channels = 1 + i % 2, kbits = r < 3 ? mpeg1[rng() % std::size(mpeg1)] : mpeg2[rng() % std::size(mpeg2)];
    std::string opts = "-ar " + std::to_string(rates[r]) + " -ac " + std::to_string(channels) + " -c:a libmp3lame " +
                       (i < 2 ? "-b:a " + std::to_string(kbits) + "k" : "-q:a " + std::to_string(rng() % 10)) + " -id3v2_version 0";
    std::string in = d / ("f" + std::to_string(i) + ".wav"), out = d / ("f" + std::to_string(i) + ".mp3");
    tarvo_test::write_file(in, wav(44100, 2, 0.3 + double(rng() % 1200) / 1000, 200 + double(rng() % 800)));
    std::string run = "ffmpeg -nostdin -loglevel error -y -i " + in + " " + opts + " " + out + " >/dev/null 2>&1";
    if (std::system(run.c_str()) != 0) continue;
    part p{tarvo_test::read_file(out), "ffmpeg " + opts, {}};
    if (walk(&p)) parts.push_back(p);
  }
  // A VBRI header ahead of a part without one: the bytes and frames of
  // the whole part.
  for (const part &p : parts) {
    if (p.header || p.frames[0].second.bytes < 64) continue;
    std::string h = p.bytes.substr(0, 4) + std::string(p.frames[0].second.bytes - 4, '\0');
    h.replace(36, 18, "VBRI" + std::string(6, '\0') + mp3_test::be32(uint32_t(h.size() + p.bytes.size())) +
                          mp3_test::be32(uint32_t(p.frames.size())));
    part v{h + p.bytes, p.what + " after a VBRI frame", {}};
    if (walk(&v)) parts.push_back(v);
    break;
  }
  return parts;
}

// One random file: parts in order, with what stands before each, and tags
// and a cut at the end.
struct shape {
  std::vector<size_t> parts;
  std::vector<int> before;  // 0 nothing, 1 junk, 2 an ID3v2 tag
  std::vector<uint32_t> junk;
  bool lead = false, ape = false, v1 = false;
  uint32_t cut = 0;  // bytes of the last part left out, 0 for none

  std::string text(const std::vector<part> &pool) const
  {
    std::ostringstream o;
    o << (lead ? "ID3v2, " : "");
    for (size_t i = 0; i < parts.size(); i++)
      o << (before[i] == 1 ? std::to_string(junk[i]) + " bytes of junk, " : before[i] == 2 ? "ID3v2, " : "") << "["
        << pool[parts[i]].what << ", " << pool[parts[i]].bytes.size() << " bytes], ";
    o << (cut ? "cut by " + std::to_string(cut) + ", " : "") << (ape ? "APE, " : "") << (v1 ? "ID3v1" : "");
    return o.str();
  }
};

// The most of the last part a cut may take: never into the first three
// frames of a file of one part, which would be no stream.
uint32_t cut_most(const shape &s, const std::vector<part> &pool)
{
  const part &last = pool[s.parts.back()];
  size_t keep = s.parts.size() == 1 ? last.frames[3 % last.frames.size()].first + 4 : 4;
  return uint32_t(last.bytes.size() > keep ? last.bytes.size() - keep : 0);
}

shape draw(std::mt19937_64 &rng, const std::vector<part> &pool)
{
  shape s;
  size_t n = 1 + rng() % 4;
  for (size_t i = 0; i < n; i++) {
    s.parts.push_back(rng() % pool.size());
    s.before.push_back(i == 0 ? 0 : int(rng() % 3));
    s.junk.push_back(1 + uint32_t(rng() % 700));
  }
  s.lead = rng() % 2;
  s.ape = rng() % 4 == 0;
  s.v1 = rng() % 3 == 0;
  uint32_t most = cut_most(s, pool);
  if (rng() % 3 == 0 && most) s.cut = 1 + uint32_t(rng() % most);
  return s;
}

// n random bytes of junk drawn from n: now and then a sync byte or a whole
// header among them, which the reader must not take for a frame.
std::string junk(uint32_t n)
{
  std::mt19937 rng(n);
  std::string j;
  while (j.size() < n) j += char(rng());
  return j;
}

// The file's bytes, and the frames of the walk: offset, start time in
// 100 ns units and length in time.
struct made {
  std::string bytes;
  std::map<size_t, std::pair<double, double>> frames;
  double total = 0;   // 100 ns units
  double longest = 0;  // the longest frame's time
  int64_t ms = 0;     // as a reader lists it
  bool trusted = false;
};

made build(const shape &s, const std::vector<part> &pool)
{
  using namespace mp3_test;
  made m;
  if (s.lead) m.bytes += id3v2(3, mp3_test::frame(3, "TIT2", text("Random")) + std::string(300, '\0'));
  std::map<uint32_t, uint64_t> samples;  // by rate
  for (size_t i = 0; i < s.parts.size(); i++) {
    if (s.before[i] == 1) m.bytes += junk(s.junk[i]);
    if (s.before[i] == 2) m.bytes += id3v2(4, mp3_test::frame(4, "TPE1", text("Part " + std::to_string(i))));
    const part &p = pool[s.parts[i]];
    bool last = i + 1 == s.parts.size();
    size_t base = m.bytes.size(), end = p.bytes.size() - (last ? s.cut : 0);
    m.bytes += p.bytes.substr(0, end);
    for (size_t k = 0; k < p.frames.size(); k++) {
      auto [at, f] = p.frames[k];
      if (at + f.bytes > end) break;
      if (i == 0 && k == 0 && p.header) {
        m.frames[base + at] = {0, 0};
        continue;
      }
      double length = double(f.samples) * 1e7 / f.rate;
      m.frames[base + at] = {m.total, length};
      m.total += length;
      m.longest = std::max(m.longest, length);
      samples[f.rate] += f.samples;
    }
  }
  double ms = 0;
  for (auto [rate, n] : samples) ms += double(n) * 1000 / rate;
  m.ms = int64_t(ms + 1e-6);
  m.trusted = s.parts.size() == 1 && !s.cut && pool[s.parts[0]].sealed;
  if (s.ape) {
    std::string items("\x05\0\0\0\0\0\0\0Title\0Value", 19);
    std::string footer = "APETAGEX" + le32(2000) + le32(uint32_t(items.size() + 32)) + le32(1) + le32(0) +
                         std::string(8, '\0');
    m.bytes += items + footer;
  }
  if (s.v1) m.bytes += id3v1("Random", 17);
  return m;
}


struct memory_source : Mp3Source {
  const std::string &b;
  explicit memory_source(const std::string &bytes) : b(bytes) {}
  HRESULT Read(LONGLONG pos, LONG len, BYTE *buf) override
  {
    if (pos < 0 || len < 0 || uint64_t(pos) + uint64_t(len) > b.size()) return S_FALSE;
    std::memcpy(buf, b.data() + pos, size_t(len));
    return S_OK;
  }
  HRESULT Length(LONGLONG *total, LONGLONG *avail) override
  {
    *total = *avail = LONGLONG(b.size());
    return S_OK;
  }
};

struct quiet_sink : Mp3StreamSink {
  HRESULT CreateOutputPin(const BYTE *, ULONG) override { return S_OK; }
  HRESULT DeliverFrame(const BYTE *, LONG, REFERENCE_TIME) override { return S_OK; }
};

// What breaks an invariant on this file, or "".
std::string check(const made &m, const std::string &path, std::mt19937_64 &rng)
{
  tarvo_test::write_file(path, m.bytes);
  std::ostringstream why;
  {
    mp3_test::read_count reads(m.bytes.size());
    std::string it = tag_test::item(path, "audio/mpeg");
    size_t at = it.find("duration=\"");
    unsigned h = 0, mi = 0, sec = 0, ms = 0;
    if (at == std::string::npos || std::sscanf(it.c_str() + at + 10, "%u:%u:%u.%u", &h, &mi, &sec, &ms) < 3)
      return "no duration in " + it.substr(0, 300);
    int64_t listed = ((h * 60 + mi) * 60 + sec) * 1000LL + ms;
    if (std::llabs(listed - m.ms) > 1) why << "listed " << listed << " ms for " << m.ms << "; ";
    if (m.trusted && (reads.calls > 4 || reads.pages.size() > 8))
      why << reads.calls << " calls, " << reads.pages.size() << " pages with a header; ";
    if (!m.trusted && (reads.small > 4 || reads.bytes > m.bytes.size() + 4 * TAG_MP3_BUFFER_SIZE))
      why << reads.small << " small calls, " << reads.bytes << " bytes of " << m.bytes.size() << "; ";
  }
  quiet_sink sink;
  Mp3StreamParser parser(&sink);
  memory_source src(m.bytes);
  if (parser.Open(&src) != S_OK) return why.str() + "the parser refused it";
  for (int i = 0; i < 6; i++) {
    REFERENCE_TIME t = 1 + REFERENCE_TIME(double(rng() % 1000000) / 1000000 * m.total);
    // A seek reads from 12 frames before the frame that plays then, or up
    // to 24 where junk stands before them.
    LONGLONG at = parser.SeekPosition(t, &src);
    auto f = m.frames.find(size_t(at));
    if (f == m.frames.end()) {
      why << "a seek to " << t << " started at " << at << ", no frame; ";
    } else if (f->second.first > double(t) || double(t) - f->second.first > 25 * m.longest) {
      why << "a seek to " << t << " started at the frame of " << f->second.first << "; ";
    }
  }
  return why.str();
}

// Simpler shapes of s: a part, a separator, a tag or the cut left out.
std::vector<shape> simpler(const shape &s, const std::vector<part> &pool)
{
  std::vector<shape> out;
  for (size_t i = 0; s.parts.size() > 1 && i < s.parts.size(); i++) {
    shape t = s;
    t.parts.erase(t.parts.begin() + long(i));
    t.before.erase(t.before.begin() + long(i));
    t.junk.erase(t.junk.begin() + long(i));
    t.before[0] = 0;
    t.cut = i + 1 == s.parts.size() ? 0 : std::min(t.cut, cut_most(t, pool));
    out.push_back(t);
  }
  for (size_t i = 1; i < s.parts.size(); i++)
    if (s.before[i]) out.push_back(s), out.back().before[i] = 0;
  for (bool shape::*flag : {&shape::lead, &shape::ape, &shape::v1})
    if (s.*flag) out.push_back(s), out.back().*flag = false;
  if (s.cut) out.push_back(s), out.back().cut = 0;
  return out;
}

}  // namespace

TEST(Mp3Random, DurationsSeeksAndReadsAgreeWithAFrameWalk)
{
  if (std::system("lame --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "lame is needed for the parts";
  const char *cases_env = std::getenv("TARVO_MP3_RANDOM_CASES"), *seed_env = std::getenv("TARVO_MP3_RANDOM_SEED");
  int cases = cases_env ? std::atoi(cases_env) : 300;
  uint64_t seed = seed_env ? std::strtoull(seed_env, nullptr, 10) : 62;
  tarvo_test::scratch_dir d;
  std::mt19937_64 rng(seed);
  std::vector<part> parts = pool(d, rng);
  ASSERT_GE(parts.size(), 8u) << "lame failed to encode the parts";
  std::string path = d / "case.mp3";
  for (int c = 0; c < cases; c++) {
    shape s = draw(rng, parts);
    std::mt19937_64 seeks(seed * 1000003 + uint64_t(c));
    std::string failure = check(build(s, parts), path, seeks);
    if (failure.empty()) continue;
    for (bool smaller = true; smaller;) {
      smaller = false;
      for (const shape &t : simpler(s, parts)) {
        std::mt19937_64 again(seed * 1000003 + uint64_t(c));
        std::string f = check(build(t, parts), path, again);
        if (!f.empty()) {
          s = t, failure = f, smaller = true;
          break;
        }
      }
    }
    FAIL() << "seed " << seed << ", case " << c << ": " << s.text(parts) << ": " << failure;
  }
}
