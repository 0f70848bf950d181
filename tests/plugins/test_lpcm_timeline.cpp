// The LPCM plug-in's MP3 streams against one timeline, on files made here
// by several encoders, joined, cut and tagged at random: the whole stream,
// byte ranges and time seeks give the same samples as ffmpeg's decoding of
// the audio frames that an independent frame walk finds, and a seek reads
// a few hundred kilobytes of the file, not the file.
#include <gtest/gtest.h>

#include "encoder_probe.h"
#include "lpcm_direct.h"
#include "tarvo_test.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace lpcm_direct;

// --- an independent frame walk ---

struct frame {
  size_t at, bytes;
  int samples, rate;
};

struct head {
  bool ok = false;
  int version = 0, layer = 0, rate = 0, samples = 0;
  size_t bytes = 0;
};

// The MPEG audio header at p, from the standard's tables.
head header_at(const std::string &f, size_t p)
{
  head h;
  if (p + 4 > f.size()) return h;
  auto b = [&](size_t i) { return unsigned(uint8_t(f[p + i])); };
  if (b(0) != 0xFF || (b(1) & 0xE0) != 0xE0) return h;
  unsigned v = (b(1) >> 3) & 3, l = (b(1) >> 1) & 3, bi = b(2) >> 4, si = (b(2) >> 2) & 3, pad = (b(2) >> 1) & 1;
  if (v == 1 || l == 0 || bi == 0 || bi == 15 || si == 3) return h;
  static const int kbps1[3][15] = {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
                                   {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
                                   {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
  static const int kbps2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                   {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  h.layer = 4 - int(l);
  h.version = v == 3 ? 1 : v == 2 ? 2 : 25;
  h.rate = (si == 0 ? 44100 : si == 1 ? 48000 : 32000) >> (v == 3 ? 0 : v == 2 ? 1 : 2);
  int kbps = v == 3 ? kbps1[h.layer - 1][bi] : kbps2[h.layer == 1 ? 0 : 1][bi];
  h.samples = h.layer == 1 ? 384 : h.layer == 2 || v == 3 ? 1152 : 576;
  h.bytes = h.layer == 1 ? size_t((12 * kbps * 1000 / h.rate + int(pad)) * 4)
                         : size_t(h.samples / 8 * kbps * 1000 / h.rate + int(pad));
  h.ok = true;
  return h;
}

// The audio frames of a file: past its ID3v2 tags, before an ID3v1 tag,
// each frame that follows the last one found, and past anything else a
// frame where the next header has its version, layer and rate (or the end
// comes); the first frame left out when it carries a VBR header, unless
// with_header.
std::vector<frame> walk(const std::string &f, bool with_header = false)
{
  size_t p = 0, end = f.size();
  while (p + 10 <= end && f.compare(p, 3, "ID3") == 0) {
    size_t size = 0;
    for (int i = 6; i < 10; i++) size = size << 7 | (uint8_t(f[p + size_t(i)]) & 0x7F);
    p += 10 + size + (uint8_t(f[p + 5]) & 0x10 ? 10 : 0);
  }
  if (end >= 128 && f.compare(end - 128, 3, "TAG") == 0) end -= 128;
  std::string audio = f.substr(0, end);
  std::vector<frame> frames;
  bool in_sync = false;  // p is where the last frame ended
  while (p + 4 <= end) {
    head h = header_at(audio, p), n = header_at(audio, p + h.bytes);
    bool followed = p + h.bytes + 4 > end || (n.ok && n.version == h.version && n.layer == h.layer && n.rate == h.rate);
    if (!h.ok || p + h.bytes > end || (!in_sync && !followed)) {
      p++;
      in_sync = false;
      continue;
    }
    frames.push_back({p, h.bytes, h.samples, h.rate});
    p += h.bytes;
    in_sync = true;
  }
  if (!frames.empty() && !with_header) {
    std::string first = f.substr(frames[0].at, frames[0].bytes);
    for (const char *tag : {"Xing", "Info", "VBRI"})
      if (first.find(tag) != std::string::npos && first.find(tag) < 64) {
        frames.erase(frames.begin());
        break;
      }
  }
  return frames;
}

// --- the pool ---

// Parts made by the encoders at hand, 44.1 kHz stereo, each a few seconds
// of its own sweep.
struct part {
  std::string name, bytes;
};

std::vector<part> make_parts(const std::string &dir, const std::string &seconds,
                             const std::vector<std::string> &only = {})
{
  struct recipe {
    const char *name, *cmd;
  };
  const recipe recipes[] = {
      {"lame-cbr", "lame --quiet -b 128 IN OUT"},
      {"lame-vbr", "lame --quiet -V 5 IN OUT"},
      {"lame-abr", "lame --quiet --abr 96 --resample 44.1 IN OUT"},
      {"lame-noxing", "lame --quiet -b 160 -t IN OUT"},
      {"ffmpeg-cbr", "ffmpeg -nostdin -loglevel error -y -i IN -c:a libmp3lame -b:a 112k OUT"},
      {"ffmpeg-vbr", "ffmpeg -nostdin -loglevel error -y -i IN -c:a libmp3lame -q:a 3 OUT"},
      {"ffmpeg-noxing", "ffmpeg -nostdin -loglevel error -y -i IN -c:a libmp3lame -b:a 192k -write_xing 0 OUT"},
      {"shine", "ffmpeg -nostdin -loglevel error -y -i IN -c:a libshine -b:a 128k OUT"},
  };
  std::vector<part> parts;
  int n = 0;
  for (const recipe &r : recipes) {
    std::string wav = dir + "/" + r.name + ".wav", mp3 = dir + "/" + r.name + ".mp3", cmd = r.cmd;
    int from = 200 + 150 * n++, to = from * 4;
    if (!only.empty() && std::find(only.begin(), only.end(), r.name) == only.end()) continue;
    if (!run("sox -n -r 44100 -c 2 " + wav + " synth " + seconds + " sine " + std::to_string(from) + "-" +
             std::to_string(to) + " vol 0.5"))
      continue;
    cmd.replace(cmd.find("IN"), 2, wav);
    cmd.replace(cmd.find("OUT"), 3, mp3);
    if (run(cmd)) parts.push_back({r.name, tarvo_test::read_file(mp3)});
  }
  return parts;
}

// An ID3v2.3 tag of a title and `padding` zero bytes.
std::string id3v2(size_t padding)
{
  std::string body = std::string("TIT2") + std::string("\0\0\0\x06\0\0\0", 7) + "title";
  body.resize(body.size() + padding, '\0');
  std::string h = "ID3\x03";
  h += '\0';
  h += '\0';
  for (int s = 21; s >= 0; s -= 7) h += char((body.size() >> s) & 0x7F);
  return h + body;
}

// Bytes of junk that hold no frame sync of their own.
std::string junk(std::mt19937 &rng, size_t n)
{
  std::string j(n, '\0');
  for (char &c : j) c = char(rng() % 255);
  return j;
}

// A file drawn from the pool: one to three parts joined, perhaps its start
// or end cut mid-frame, junk put between frames, tags before and after.
std::string draw(std::mt19937 &rng, const std::vector<part> &parts, std::string *recipe)
{
  std::string f;
  int n = 1 + int(rng() % 3);
  for (int i = 0; i < n; i++) {
    const part &p = parts[rng() % parts.size()];
    *recipe += p.name + " ";
    std::string b = p.bytes;
    if (i > 0 && rng() % 3 == 0) {
      std::vector<frame> fr = walk(b);
      size_t at = fr[fr.size() / 2].at;
      size_t len = 1 + rng() % 700;
      b.insert(at, junk(rng, len));
      *recipe += "junk" + std::to_string(len) + " ";
    }
    f += b;
  }
  if (rng() % 3 == 0) {
    size_t cut = 1 + rng() % 3000;
    f.resize(f.size() - cut);
    *recipe += "cut-end" + std::to_string(cut) + " ";
  }
  if (rng() % 4 == 0) {
    size_t cut = 1 + rng() % 1000;
    std::vector<frame> fr = walk(f);
    f.erase(0, fr.empty() ? 0 : fr[0].at + cut);
    *recipe += "cut-start" + std::to_string(cut) + " ";
  }
  if (rng() % 2) f = id3v2(rng() % 5000) + f, *recipe += "id3v2 ";
  if (rng() % 2) f += "TAG" + std::string(125, 'x'), *recipe += "id3v1 ";
  return f;
}

// A long file of one part's audio frames over and over: under the part's
// own VBR header, its counts made the file's (a header a seek may trust),
// or with no header.
std::string long_file(const part &p, int times, bool header)
{
  std::vector<frame> fr = walk(p.bytes);
  std::string audio;
  for (const frame &f : fr) audio += p.bytes.substr(f.at, f.bytes);
  std::string all;
  for (int i = 0; i < times; i++) all += audio;
  if (!header) return all;
  frame first = walk(p.bytes, true).front();
  std::string h = p.bytes.substr(first.at, first.bytes);
  size_t tag = h.find("Xing") == std::string::npos ? h.find("Info") : h.find("Xing");
  auto put = [&](size_t at, uint64_t v) {
    for (int i = 0; i < 4; i++) h[at + size_t(i)] = char(v >> (24 - 8 * i));
  };
  put(tag + 8, uint64_t(fr.size()) * uint64_t(times));
  put(tag + 12, h.size() + all.size());
  return h + all;
}

// --- the timeline ---


// ffmpeg's decoding of the frames the walk found, as the wire carries it.
std::string reference(const std::string &dir, const std::string &file, const std::vector<frame> &frames)
{
  std::string audio;
  for (const frame &fr : frames) audio += file.substr(fr.at, fr.bytes);
  tarvo_test::write_file(dir + "/frames.mp3", audio);
  if (!run("ffmpeg -nostdin -loglevel error -y -f mp3 -i " + dir + "/frames.mp3 -f s16be -ac 2 " + dir + "/ref.raw"))
    return "";
  return tarvo_test::read_file(dir + "/ref.raw");
}

}  // namespace

// The whole stream, byte ranges and time seeks of random files against one
// timeline, ffmpeg's decoding of the frames an independent walk finds: the
// whole stream began with 26 ms of silence for the header frame and lost
// its last frame; a byte range began with about 40 ms of silence (the
// frame's bit reservoir missing) and continued a frame away; a time seek
// started at its frame's start.  Files from lame, ffmpeg's libmp3lame and
// libshine, joined, cut, with junk and tags.
TEST(LpcmTimeline, WholeStreamRangesAndSeeksAgreeOnRandomFiles)
{
  if (!tarvo_test::program_found("lame") || !tarvo_test::ffmpeg_encodes("libmp3lame") ||
      !tarvo_test::program_found("sox"))
    GTEST_SKIP() << "lame, sox and ffmpeg with libmp3lame are needed for the pool";
  lpcm_plugin plugin;
  ASSERT_TRUE(plugin.loaded()) << bin();
  tarvo_test::scratch_dir dir;
  std::vector<part> parts = make_parts(dir.path.string(), "3.3");
  ASSERT_GE(parts.size(), 6u);
  uint64_t seed = seed_from_env(6802);
  std::mt19937 rng(uint32_t(seed & 0xFFFFFFFF));
  int cases = cases_from_env(8);
  for (int c = 0; c < cases; c++) {
    std::string recipe;
    std::string f = draw(rng, parts, &recipe);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(c) + ": " + recipe);
    std::string path = dir / ("case" + std::to_string(c) + ".mp3");
    tarvo_test::write_file(path, f);
    std::vector<frame> frames = walk(f);
    ASSERT_FALSE(frames.empty());
    uint64_t samples = 0;
    for (const frame &fr : frames) samples += uint64_t(fr.samples);
    uint32_t duration = uint32_t(samples * 1000 / kRate);
    std::string ref = reference(dir.path.string(), f, frames);
    ASSERT_GE(ref.size(), bytes_for(duration));
    ref.resize(bytes_for(duration));

    answer whole = plugin.get(path, kRate, duration, "");
    ASSERT_EQ(whole.body.size(), ref.size()) << whole.head;
    EXPECT_EQ(first_difference(whole.body, ref, 0), std::string::npos);
    for (int i = 0; i < 3; i++) {
      uint64_t b = rng() % ref.size(), e = std::min<uint64_t>(b + rng() % 30000, ref.size() - 1);
      answer r = plugin.get(path, kRate, duration, "range:bytes=" + std::to_string(b) + "-" + std::to_string(e));
      EXPECT_EQ(r.body.size(), e - b + 1) << "bytes " << b << "-" << e;
      EXPECT_EQ(first_difference(r.body, ref, b), std::string::npos) << "bytes " << b << "-" << e;
      uint64_t s = rng() % duration, t = std::min<uint64_t>(s + 1 + rng() % 300, duration);
      answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(s) + "-" + npt(t));
      EXPECT_EQ(q.body.size(), bytes_for(t) - bytes_for(s)) << "npt " << npt(s) << "-" << npt(t);
      EXPECT_EQ(first_difference(q.body, ref, bytes_for(s)), std::string::npos) << "npt " << npt(s) << "-" << npt(t);
    }
  }

  // Six-minute files: a seek near the end, or anywhere in constant-rate
  // frames, reads a few hundred kilobytes where the header is trusted (from
  // the frames' arithmetic or counted back from the end); without one, the
  // file is walked once, at its first seek, and later seeks anywhere read
  // as little.  It read the file up to the frame at every seek.
  constexpr uint64_t kSeekBytes = 1 << 20;
  struct {
    const char *part;
    bool header, anywhere;
  } longs[] = {{"lame-cbr", true, true}, {"ffmpeg-vbr", true, false}, {"ffmpeg-noxing", false, true}};
  std::vector<part> thirty = make_parts(dir.path.string(), "30", {"lame-cbr", "ffmpeg-vbr", "ffmpeg-noxing"});
  ASSERT_EQ(thirty.size(), 3u);
  for (const auto &l : longs) {
    SCOPED_TRACE(std::string("seed ") + std::to_string(seed) + ", long " + l.part);
    const part *p = &thirty[size_t(&l - longs)];
    std::string f = long_file(*p, 12, l.header), path = dir / (std::string(l.part) + ".long.mp3");
    tarvo_test::write_file(path, f);
    std::vector<frame> frames = walk(f);
    uint32_t duration = uint32_t(uint64_t(frames.size()) * 1152 * 1000 / kRate);
    std::string ref = reference(dir.path.string(), f, frames);
    ASSERT_GE(ref.size(), bytes_for(duration));
    for (int i = 0; i < 3; i++) {
      uint64_t s = i == 2 && l.anywhere ? rng() % duration : duration - 1 - rng() % 10000,
               t = std::min<uint64_t>(s + 200, duration);
      answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(s) + "-" + npt(t));
      EXPECT_EQ(q.body.size(), bytes_for(t) - bytes_for(s)) << "npt " << npt(s);
      EXPECT_EQ(first_difference(q.body, ref, bytes_for(s)), std::string::npos) << "npt " << npt(s);
      EXPECT_LE(q.cost.bytes, kSeekBytes + (l.header || i ? 0 : f.size())) << "npt " << npt(s) << ", seek " << i;
    }
  }
}

// A joined file with an 8 kHz part: the decoder labelled the first frame
// of each rate with the rate before it, so that the whole stream ran 59 ms
// late against the frames after the part, while seeks followed the
// frames.  With the 8 kHz part first, the stream was decoded at 8 kHz and
// resampled up: the 44.1 kHz part after it went through 8 kHz, and a seek
// or a byte range into it landed a few samples off the whole stream.  The
// decoder now gives the served rate whatever the first frame's: the
// 44.1 kHz part plays as it does alone, where the frames place it, and
// seeks and byte ranges into it give the whole stream's bytes, with the
// 8 kHz part first or between two 44.1 kHz parts.  Seeks into the 8 kHz
// part, resampled, started the resampler out of the whole stream's phase;
// they now read from a frame that starts on a sample of the served rate.
// An 8 kHz part that is not a multiple of five frames lasts no whole number
// of samples at 44.1 kHz: the resampler's count put the part after it a
// sample or two off where a seek placed it; the part now ends on the
// timeline, cut down to a sample.
TEST(LpcmTimeline, AJoinedFileWithAn8kHzPartKeepsTheFrameTimeline)
{
  if (!tarvo_test::program_found("lame") || !tarvo_test::program_found("sox"))
    GTEST_SKIP() << "lame and sox are needed for the parts";
  lpcm_plugin plugin;
  ASSERT_TRUE(plugin.loaded()) << bin();
  tarvo_test::scratch_dir dir;
  std::string d = dir.path.string();
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 " + d + "/a.wav synth 3 sine 440 vol 0.5") &&
              run("sox -n -r 8000 -c 2 " + d + "/b.wav synth 2 sine 1000 vol 0.5") &&
              run("sox -n -r 8000 -c 2 " + d + "/b2.wav synth 2.2 sine 1000 vol 0.5") &&
              run("sox -n -r 44100 -c 2 " + d + "/c.wav synth 3 sine 200-3000 vol 0.5") &&
              run("lame --quiet -b 128 " + d + "/a.wav " + d + "/a.mp3") &&
              run("lame --quiet -b 16 " + d + "/b.wav " + d + "/b.mp3") &&
              run("lame --quiet -b 16 " + d + "/b2.wav " + d + "/b2.mp3") &&
              run("lame --quiet -b 128 " + d + "/c.wav " + d + "/c.mp3"));
  std::string a = tarvo_test::read_file(d + "/a.mp3"), b = tarvo_test::read_file(d + "/b.mp3"),
              b2 = tarvo_test::read_file(d + "/b2.mp3"), c = tarvo_test::read_file(d + "/c.mp3");
  tarvo_test::write_file(d + "/c-alone.mp3", c);
  uint32_t alone_ms = 0;
  for (const frame &fr : walk(c)) alone_ms += uint32_t(fr.samples * 1000 / fr.rate);
  answer alone = plugin.get(d + "/c-alone.mp3", kRate, alone_ms, "");
  ASSERT_GT(alone.body.size(), bytes_for(2000));
  struct {
    const char *name;
    std::string file;
  } joins[] = {{"44.1 kHz, 8 kHz, 44.1 kHz", a + b + c},
               {"8 kHz, 44.1 kHz", b + c},
               {"8 kHz not a multiple of five frames, 44.1 kHz", b2 + c}};
  for (const auto &j : joins) {
    SCOPED_TRACE(j.name);
    const std::string &f = j.file;
    std::string path = d + "/j.mp3";
    tarvo_test::write_file(path, f);
    // Where c's audio begins (past its header frame, which plays silence
    // here), cut down to a sample at 44.1 kHz; counted in 1/14112000 s,
    // which every MPEG frame lasts a whole number of.
    constexpr uint64_t kTicks = 14112000;
    uint64_t ticks = 0, c_ticks = 0, b_ticks = UINT64_MAX;
    for (const frame &fr : walk(f)) {
      if (fr.at == f.size() - c.size() + walk(c, true)[0].bytes) c_ticks = ticks;
      if (fr.rate == 8000) b_ticks = std::min(b_ticks, ticks);
      ticks += uint64_t(fr.samples) * kTicks / uint64_t(fr.rate);
    }
    ASSERT_GT(c_ticks, 0u);
    uint64_t c_audio = c_ticks * kRate / kTicks;
    uint32_t duration = uint32_t(ticks * 1000 / kTicks);
    answer whole = plugin.get(path, kRate, duration, "");
    ASSERT_EQ(whole.body.size(), bytes_for(duration));
    uint64_t c_at = c_audio * kFrameBytes;
    EXPECT_EQ(first_difference(alone.body.substr(0, bytes_for(2000)), whole.body, c_at), std::string::npos);
    // Into the 8 kHz part where the frames read before the time lie within
    // it, and into the 44.1 kHz part, with those frames in the part before
    // it or not.
    uint64_t b_ms = b_ticks * 1000 / kTicks, c_ms = c_audio * 1000 / kRate;
    for (uint64_t s : {b_ms + 1100, b_ms + 1500, c_ms + 150, c_ms + 400, c_ms + 1000}) {
      uint64_t from = bytes_for(s) + 4 * 777;
      answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(s) + "-" + npt(s + 500));
      answer r = plugin.get(path, kRate, duration, "range:bytes=" + std::to_string(from) + "-");
      EXPECT_EQ(q.body.size(), bytes_for(s + 500) - bytes_for(s));
      EXPECT_EQ(r.body.size(), whole.body.size() - from);
      EXPECT_EQ(first_difference(q.body, whole.body, bytes_for(s)), std::string::npos) << s;
      EXPECT_EQ(first_difference(r.body, whole.body, from), std::string::npos) << from;
    }
  }
}
