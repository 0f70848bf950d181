// MP3 items served as L16 from a time seek or byte range: the stream
// starts at the frame that plays at the asked time in files whose rate
// changes, and a file whose Xing header holds only a byte count is served.
#include "plugin_server.h"

#include "encoder_probe.h"

#include <cstdlib>

namespace {

using namespace plugin_test;

bool run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A tone of hz for seconds at rate, encoded by ffmpeg's LAME at kbits
// without a Xing header.
bool tone(const std::string &path, int hz, int seconds, int rate, int kbits)
{
  return run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(hz) + ":duration=" +
             std::to_string(seconds) + ":sample_rate=" + std::to_string(rate) + " -ac 2 -c:a libmp3lame -b:a " +
             std::to_string(kbits) + "k -write_xing 0 -f mp3 " + path);
}

// Rising zero crossings per second of the left channel of 44.1 kHz stereo
// big-endian samples.
double frequency(const std::string &pcm)
{
  size_t n = pcm.size() / 4;
  auto at = [&](size_t i) { return int16_t(uint16_t(uint8_t(pcm[4 * i]) << 8 | uint8_t(pcm[4 * i + 1]))); };
  int crossings = 0;
  for (size_t i = 1; i < n; i++) crossings += at(i - 1) < 0 && at(i) >= 0;
  return n ? crossings * 44100.0 / double(n) : 0;
}

// The path of the first 44.1 kHz L16 resource of the item whose source is
// name.
std::string lpcm_url(const std::string &listing, const std::string &name)
{
  size_t source = listing.find("/" + name + "<");
  if (source == std::string::npos) return "";
  size_t from = listing.rfind("<item ", source), to = listing.find("</item>", source);
  size_t res = listing.find("audio/L16;rate=44100", from);
  const std::string host = ">http://127.0.0.1:30001";
  size_t url = listing.find(host, res);
  if (from == std::string::npos || res == std::string::npos || url == std::string::npos || url > to) return "";
  size_t end = listing.find("</res>", url);
  return listing.substr(url + host.size(), end - url - host.size());
}

}  // namespace

// A 320k part then a 32k one: the seek went by the mean rate and landed
// seconds back in the first part (up to 27 s off in longer files).  Ranges of
// bytes are seeks to whole seconds.  A Xing header with only its byte count
// (flags 2) made every seek a 200 closed with no body.
TEST(LpcmMp3Seek, SeeksLandWhereTheFramesPlayAndEveryHeaderIsServed)
{
  if (!tarvo_test::private_net().empty()) GTEST_SKIP() << tarvo_test::private_net();
  if (!tarvo_test::ffmpeg_encodes("libmp3lame") || !tarvo_test::ffmpeg_filters("sine"))
    GTEST_SKIP() << "ffmpeg with libmp3lame and the lavfi sources is needed for the fixture";
  running_server srv("corda_lpcm\n");
  std::string m = srv.media + "/";
  ASSERT_TRUE(tone(m + "a.part", 440, 20, 44100, 320) && tone(m + "b.part", 1000, 20, 44100, 32));
  tarvo_test::write_file(m + "mixed.mp3", tarvo_test::read_file(m + "a.part") + tarvo_test::read_file(m + "b.part"));
  ASSERT_TRUE(run("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:duration=4 -ac 2 -c:a libmp3lame -b:a 128k " +
                  m + "xing.mp3"));
  std::string x = tarvo_test::read_file(m + "xing.mp3");
  size_t tag = x.find("Info") == std::string::npos ? x.find("Xing") : x.find("Info");
  ASSERT_NE(tag, std::string::npos);
  // "Xing" of flags 2: the byte count moves up to where the frame count
  // stood.
  x.replace(tag, 16, "Xing" + std::string("\0\0\0\x02", 4) + x.substr(tag + 12, 4) + x.substr(tag + 16, 4));
  tarvo_test::write_file(m + "bytes.mp3", x);
  fs::remove(m + "a.part");
  fs::remove(m + "b.part");
  fs::remove(m + "xing.mp3");
  ASSERT_TRUE(srv.start());
  std::string listing = srv.children_when(
      [&](const std::string &c) { return !lpcm_url(c, "mixed.mp3").empty() && !lpcm_url(c, "bytes.mp3").empty(); });

  std::string mixed = lpcm_url(listing, "mixed.mp3");
  struct {
    std::string header;
    double hz;
  } seeks[] = {
      {"TimeSeekRange.dlna.org: npt=19-19.9", 440},
      {"TimeSeekRange.dlna.org: npt=20.1-21", 1000},
      {"TimeSeekRange.dlna.org: npt=30-31", 1000},
      {"Range: bytes=" + std::to_string(19 * 176400) + "-" + std::to_string(19 * 176400 + 158759), 440},
      {"Range: bytes=" + std::to_string(20 * 176400) + "-" + std::to_string(20 * 176400 + 158759), 1000},
  };
  for (const auto &s : seeks) {
    SCOPED_TRACE(s.header);
    reply r = get(mixed, s.header + "\r\n");
    chunks c = dechunk(r.body());
    EXPECT_TRUE(c.ended) << r.text.substr(0, 300);
    ASSERT_GT(c.data.size(), 150000u);
    // After the first 0.3 s, which a decoder starting mid-stream may leave
    // silent while it gathers the frames' shared bits.
    EXPECT_NEAR(frequency(c.data.substr(52920)), s.hz, 25);
  }

  std::string bytes = lpcm_url(listing, "bytes.mp3");
  for (std::string h : {"TimeSeekRange.dlna.org: npt=1-", "Range: bytes=176400-"}) {
    SCOPED_TRACE(h);
    reply r = get(bytes, h + "\r\n");
    chunks c = dechunk(r.body());
    EXPECT_TRUE(c.ended) << r.text.substr(0, 300);
    ASSERT_GT(c.data.size(), 2u * 176400);
    EXPECT_NEAR(frequency(c.data.substr(52920, 176400)), 1000, 25);
  }
  EXPECT_EQ(srv.stop(), 0);
}
