// The MPEG audio reader on streams built from bytes: frame sync,
// duration and bitrate by layer and version, VBR headers, and long files
// read through a bounded window.
#include <gtest/gtest.h>
#include <tarvo_tag/tag_limits.h>
#include <tarvo_test.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>

#include "mp3_test.h"
#include "tag_test.h"

using namespace mp3_test;
using tag_test::props;

namespace {

struct mp3_file {
  tarvo_test::scratch_dir d;
  std::string path = d / "a.mp3";
  explicit mp3_file(const std::string &bytes) { tarvo_test::write_file(path, bytes); }
  // The reader's properties, or none when it fails.
  void read(props &p, const char *mime = "audio/mpeg") const
  {
    int fd = open(path.c_str(), O_RDONLY);
    sys_file_stat_rec st;
    ASSERT_TRUE(sys_file_fstat(fd, &st));
    if (!tag_mp3_read(fd, &st, 0, mime, p.n(), p.v())) tag_property_list_clear(p.n(), p.v());
    close(fd);
  }
};

// "H:MM:SS.mmm" in milliseconds.
int64_t ms_of(const std::string &d)
{
  unsigned h, m, s, ms = 0;
  if (std::sscanf(d.c_str(), "%u:%u:%u.%u", &h, &m, &s, &ms) < 3) return -1;
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

int64_t expected_ms(const kind &k, int n) { return int64_t(n) * samples(k) * 1000 / sample_rate(k); }

}  // namespace

TEST(Mp3, StreamPropertiesByLayerAndVersion)
{
  struct {
    const char *what;
    kind k;
    const char *rate, *channels;
    bool profile;
  } cases[] = {
      {"MPEG-1 Layer III 128k", {3, 1, 9, 0, 1}, "44100", "2", true},
      {"MPEG-1 Layer III mono", {3, 1, 5, 1, 3}, "48000", "1", true},
      {"MPEG-2 Layer III 22.05k", {2, 1, 8, 0, 0}, "22050", "2", false},
      {"MPEG-2.5 Layer III 8k", {0, 1, 4, 2, 3}, "8000", "1", false},
      // Layer II of MPEG-2 carries 1152 samples, Layer I 384: the 576 of
      // MPEG-2 Layer III gave half and three times the length.
      {"MPEG-2 Layer II 24k", {2, 2, 8, 1, 0}, "24000", "2", false},
      {"MPEG-1 Layer I", {3, 3, 12, 0, 0}, "44100", "2", false},
      {"MPEG-1 Layer II 32k", {3, 2, 10, 2, 0}, "32000", "2", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int n = 300;
    mp3_file f(frames(c.k, n));
    props p;
    f.read(p);
    EXPECT_EQ(p.get("res@sampleFrequency"), c.rate);
    EXPECT_EQ(p.get("res@nrAudioChannels"), c.channels);
    EXPECT_EQ(p.get("res@bitrate"), std::to_string(bitrate(c.k) / 8));
    EXPECT_EQ(ms_of(p.get("res@duration")), expected_ms(c.k, n));
    EXPECT_EQ(p.get("res@protocolInfo").find("DLNA.ORG_PN=MP3;") != std::string::npos, c.profile);
  }
}

TEST(Mp3, SyncIsFoundBehindTagAndJunkButNeedsThreeFrames)
{
  kind k;
  std::string tag = id3v2(3, frame(3, "TIT2", text("T")) + std::string(500, '\0'));
  // A lone header of another stream that leads into junk, then the
  // stream.
  kind other{2, 1, 1, 0, 0};
  std::string junk = "junk" + header(other, false) + std::string(100, 'j');
  mp3_file good(tag + junk + frames(k, 50));
  props p;
  good.read(p);
  EXPECT_EQ(ms_of(p.get("res@duration")), expected_ms(k, 50));
  EXPECT_EQ(p.get("dc:title"), "T");

  mp3_file two(tag + frames(k, 2));
  props q;
  two.read(q);
  EXPECT_TRUE(q.all().empty());
  EXPECT_NE(tag_test::item(two.path, "audio/mpeg").find("application/octet-stream"), std::string::npos);

  // Junk past the search bound: the file may still be audio, and keeps its
  // tags and its class.
  mp3_file far(tag + std::string(TAG_MP3_SYNC_SEARCH_MAX + 1, 'j') + frames(k, 50));
  props r;
  far.read(r);
  EXPECT_EQ(r.get("dc:title"), "T");
  EXPECT_EQ(r.get("res@duration"), "<none>");
  EXPECT_NE(tag_test::item(far.path, "audio/mpeg").find("object.item.audioItem"), std::string::npos);
}

namespace {

// The CRC-16 (0x8005, reflected) that an encoder's tag ends in.
uint16_t tag_crc(const std::string &b)
{
  uint16_t crc = 0;
  for (unsigned char c : b) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = crc & 1 ? uint16_t(crc >> 1 ^ 0xA001) : uint16_t(crc >> 1);
  }
  return crc;
}

}  // namespace

// A Xing, VBRI or Info header is believed only when both its counts hold:
// its byte count is what the file holds from its frame to the end of the
// audio, tags at either end taken off, and its frame count fits an Info
// header's rate or is sealed by the checksum of the encoder's tag behind a
// Xing header; otherwise every frame is counted, the header's frame left
// out.  A joined file was timed by its first part's header, a header
// lacking a count made the scan count a frame it should not, and a frame
// count edited by hand was believed.
TEST(Mp3, HeadersBelievedOnlyWhenBothCountsHold)
{
  kind k;  // MPEG-1 Layer III stereo: side information of 32 bytes
  std::string first = frames(k, 1), rest = frames(k, 99);
  uint32_t all = uint32_t(first.size() + rest.size());
  auto with = [&](size_t at, const std::string &h) {
    std::string f = first;
    f.replace(at, h.size(), h);
    return f + rest;
  };
  // A Xing or Info header with all four fields and the encoder's tag, its
  // checksum over the 190 bytes before it; frames_written is what the
  // checksum covers, frames what the file says.
  auto xing = [&](const char *tag, uint32_t flags, uint32_t frames_written, uint32_t bytes, int frames_edit = 0) {
    std::string fields = (flags & 1 ? be32(frames_written) : "") + (flags & 2 ? be32(bytes) : "") +
                         (flags & 4 ? std::string(100, '\x10') : "") + (flags & 8 ? be32(60) : "");
    std::string f = with(36, tag + be32(flags) + fields + "LAME3.100" + std::string(25, '\0'));
    size_t end = 36 + 8 + fields.size() + 34;
    uint16_t crc = tag_crc(f.substr(0, end));
    f[end] = char(crc >> 8), f[end + 1] = char(crc);
    if (frames_edit) f.replace(44, 4, be32(uint32_t(int(frames_written) + frames_edit)));
    return f;
  };
  std::string vbri = with(36, "VBRI" + std::string(6, '\0') + be32(all) + be32(90));
  std::string ape = "APETAGEX" + std::string(4, '\0') + std::string("\x40\0\0\0", 4) + std::string(4, '\0') +
                    std::string("\0\0\0\x80", 4) + std::string(8, '\0');
  std::string ape_tag = ape + std::string(32, 'i') + ape;  // header, items, footer: 32 + 32 counted
  std::string lead = id3v2(3, frame(3, "TIT2", text("T")));
  // A sealed Xing header's 90 frames (2.351 s) where it is believed; an
  // Info header's 98 (2.560 s, a frame off the 99 its bytes hold at its
  // rate); the 99 frames after the header (2.586 s) where it is not.
  struct {
    const char *what;
    std::string bytes;
    int64_t ms;
  } cases[] = {
      {"Xing, sealed", xing("Xing", 15, 90, all), 2351},
      {"Info, a frame off its rate", xing("Info", 15, 98, all), 2560},
      {"Info without the encoder's tag", with(36, "Info" + be32(3) + be32(98) + be32(all)), 2560},
      {"tags at both ends", lead + xing("Info", 15, 98, all) + ape_tag + id3v1("T", 1), 2560},
      {"Xing, its frame count edited", xing("Xing", 15, 90, all, 5), 2586},
      {"Info, its frame count edited", xing("Info", 15, 98, all, -6), 2586},
      {"Xing without the encoder's tag", with(36, "Xing" + be32(3) + be32(90) + be32(all)), 2586},
      {"VBRI, which nothing seals", vbri, 2586},
      {"a byte fewer counted", xing("Xing", 15, 90, all - 1), 2586},
      {"a byte more counted", xing("Xing", 15, 90, all + 1), 2586},
      {"frames only", xing("Xing", 13, 90, all), 2586},
      {"bytes only", xing("Xing", 14, 90, all), 2586},
      {"joined", xing("Xing", 15, 90, all) + frames(k, 100), 2586 + 2612},
      {"cut", xing("Xing", 15, 90, all).substr(0, all - 300), 2560},
      {"counts no frame could have", xing("Xing", 15, 9, all), 2586},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mp3_file f(c.bytes);
    props p;
    f.read(p);
    EXPECT_EQ(ms_of(p.get("res@duration")), c.ms);
  }
}

namespace {

// The file of parts of kinds and frame counts, and its exact duration.
std::pair<std::string, int64_t> parts_of(std::initializer_list<std::pair<kind, int>> parts)
{
  std::string bytes;
  int64_t us = 0;
  for (auto [k, n] : parts) {
    bytes += frames(k, n);
    us += int64_t(n) * samples(k) * 1000000 / sample_rate(k);
  }
  return {bytes, us / 1000};
}

}  // namespace

// Without a header every frame is counted.  Spread probes that found two
// frames of the main rate where that rate put them took the bytes before
// them for frames of that rate: a stretch at another rate whose bytes fill
// a whole number of main-rate frames (one 256k frame is two 128k ones) was
// counted wrong, and 8 s at 64k left a 388 s file 4 s short.  A frame
// found by searching past junk counts only where a header of its own
// version and rate follows it.
TEST(Mp3, EveryFrameCountedWithoutAHeader)
{
  kind k, hi = k, twice = k, half = k, at48 = k;
  hi.rate_index = 14;
  twice.rate_index = 12;
  half.rate_index = 5;
  at48.freq_index = 1;
  int minute = 60 * 44100 / 1152, second = 44100 / 1152;
  // Junk between two recordings with a lone header in it, whose frame no
  // header follows: no frame.  And one whose frame a header of another
  // version and rate follows, a frame of which no header follows: neither
  // is a frame (a header of any kind after it counted both).
  std::string lone = "junk" + header(k, false) + std::string(600, 'j');
  kind other{2, 1, 1, 0, 0};
  std::string pair = header(k, false);
  pair.resize(size_t(frames(k, 1).size()), 'j');
  pair = "junk" + pair + header(other, false) + std::string(600, 'j');
  std::pair<std::string, int64_t> cases[] = {
      {frames(k, 100) + lone + frames(k, 100), parts_of({{k, 200}}).second},
      {frames(k, 100) + pair + frames(k, 100), parts_of({{k, 200}}).second},
      parts_of({{k, 60 * minute}}),
      parts_of({{k, 60 * minute}, {hi, minute}}),
      parts_of({{k, 4 * minute}, {hi, 2 * minute}, {k, 12 * minute}}),
      parts_of({{k, 5 * minute}, {twice, minute / 2}, {k, 15 * minute}}),
      parts_of({{k, 100 * second}, {half, 8 * second}, {k, 280 * second}}),
      parts_of({{k, 50 * second}, {half, second}, {k, 330 * second}}),
      parts_of({{k, 3 * minute}, {at48, 2 * minute}, {k, minute}}),
  };
  std::string tag = id3v2(4, frame(4, "TIT2", text("Long")));
  for (auto &[bytes, ms] : cases) {
    SCOPED_TRACE(bytes.size());
    mp3_file f(tag + bytes);
    props p;
    ASSERT_EQ(tarvo_tag_get_properties(f.path.c_str(), "audio/mpeg", p.n(), p.v()), 1);
    EXPECT_EQ(ms_of(p.get("res@duration")), ms);
    EXPECT_EQ(p.get("dc:title"), "Long");
  }

  kind lo = k;
  hi.rate_index = 11;
  lo.rate_index = 7;
  std::string vbr;
  for (int i = 0; i < 8000; i++) vbr += frames(i % 2 ? hi : lo, 1);
  mp3_file f(vbr);
  props q;
  f.read(q);
  EXPECT_EQ(ms_of(q.get("res@duration")), expected_ms(k, 8000));
  EXPECT_EQ(q.get("res@bitrate"), "18000");
}
