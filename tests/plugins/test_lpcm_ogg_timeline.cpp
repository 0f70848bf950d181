// The LPCM plug-in's Ogg Vorbis streams against one timeline: the links
// decoded apart by oggdec and put one after the other.
#include <gtest/gtest.h>

#include "encoder_probe.h"
#include "lpcm_direct.h"
#include "tarvo_test.h"

#include <random>
#include <string>
#include <vector>

namespace {

using namespace lpcm_direct;

int16_t sample(const std::string &pcm, size_t i)
{
  return int16_t(uint16_t(uint8_t(pcm[2 * i]) << 8 | uint8_t(pcm[2 * i + 1])));
}

// The largest difference between the samples of got and of want from byte
// `from` (INT32_MAX when got runs past want).
int worst(const std::string &got, const std::string &want, size_t from)
{
  if (from > want.size() || got.size() > want.size() - from) return INT32_MAX;
  int top = 0;
  for (size_t i = 0; 2 * i + 1 < got.size(); i++) top = std::max(top, std::abs(sample(got, i) - sample(want, from / 2 + i)));
  return top;
}

// oggdec's decoding of one link file, big-endian.
std::string decoded(const std::string &ogg)
{
  std::string raw = ogg + ".raw";
  if (!run("oggdec -Q -R -b 16 -e 1 -o " + raw + " " + ogg)) return "";
  return tarvo_test::read_file(raw);
}

// A byte span of the whole stream left out of a comparison, silent, or
// compared with want's bytes `by` later.
struct zone {
  uint64_t from, to;
  enum { left_out, silent, early } kind;
  uint64_t by = 0;
};

// The largest difference between got and want from byte `from`, outside
// the zones and as each zone says (INT32_MAX when got runs past want).
int worst_outside(const std::string &got, const std::string &want, uint64_t from, const std::vector<zone> &zones)
{
  if (from > want.size() || got.size() > want.size() - from) return INT32_MAX;
  int top = 0;
  for (size_t i = 0; 2 * i + 1 < got.size(); i++) {
    uint64_t at = from + 2 * i;
    const zone *z = nullptr;
    for (const zone &k : zones)
      if (at >= k.from && at < k.to) z = &k;
    if (z && z->kind == zone::early && at + z->by + 1 >= want.size()) return INT32_MAX;
    int d = !z                      ? std::abs(sample(got, i) - sample(want, at / 2))
            : z->kind == zone::silent ? std::abs(sample(got, i))
            : z->kind == zone::early  ? std::abs(sample(got, i) - sample(want, (at + z->by) / 2))
                                      : 0;
    top = std::max(top, d);
  }
  return top;
}

// How many bytes early got plays want's bytes [from, to): the least lag
// below `most`, in whole frames, at which they agree (`most` if none).
uint64_t early_by(const std::string &got, const std::string &want, uint64_t from, uint64_t to, uint64_t most)
{
  for (uint64_t by = 0; by < most; by += kFrameBytes) {
    bool same = to <= got.size() && to <= want.size();
    for (uint64_t at = from; same && at + by + 1 < to; at += 2)
      same = std::abs(sample(got, at / 2) - sample(want, (at + by) / 2)) <= 1;
    if (same) return by;
  }
  return most;
}

uint64_t granule_at(const std::string &f, size_t page)
{
  uint64_t g = 0;
  for (int i = 7; i >= 0; i--) g = g << 8 | uint8_t(f[page + 6 + size_t(i)]);
  return g;
}


// Each test serves links that sox and oggenc make, in a folder of its own.
class LpcmOggTimeline : public ::testing::Test {
 protected:
  void SetUp() override
  {
    if (!tarvo_test::program_found("oggenc") || !tarvo_test::program_found("oggdec") ||
        !tarvo_test::program_found("sox"))
      GTEST_SKIP() << "sox, oggenc and oggdec are needed for the links";
    ASSERT_TRUE(plugin.loaded()) << bin();
  }
  // The whole stream of file, served as listed with want's length (want cut
  // to that listed duration); path names it for further requests.
  answer whole_of(const std::string &file, std::string *want, uint32_t *duration)
  {
    tarvo_test::write_file(path, file);
    *duration = uint32_t(want->size() / kFrameBytes * 1000 / kRate);
    want->resize(bytes_for(*duration));
    return plugin.get(path, kRate, *duration, "");
  }
  lpcm_plugin plugin;
  tarvo_test::scratch_dir dir;
  std::string d = dir.path.string(), path = d + "/served.ogg";
};

}  // namespace

// Links of one serial number joined (a file appended to itself, a show
// with its cut appended) were taken for one link: listed as the last
// link's length, and the stream ran 576 samples late from the second link
// on.  The whole stream, time seeks and byte ranges into either link now
// give oggdec's decoding of the links one after the other; the same with
// links of two serial numbers.
TEST_F(LpcmOggTimeline, LinksOfOneSerialNumberKeepTheTimeline)
{
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + d + "/show.wav synth 2.5 sine 300-900 vol 0.4") &&
              run("sox " + d + "/show.wav " + d + "/cut.wav trim 0.7 1.1") &&
              run("oggenc -Q -q 3 -s 77 -o " + d + "/show.ogg " + d + "/show.wav") &&
              run("oggenc -Q -q 3 -s 77 -o " + d + "/cut.ogg " + d + "/cut.wav") &&
              run("oggenc -Q -q 3 -s 78 -o " + d + "/other.ogg " + d + "/cut.wav"));
  std::string show = tarvo_test::read_file(d + "/show.ogg"), cut = tarvo_test::read_file(d + "/cut.ogg"),
              other = tarvo_test::read_file(d + "/other.ogg");
  std::string show_pcm = decoded(d + "/show.ogg"), cut_pcm = decoded(d + "/cut.ogg");
  struct {
    const char *name;
    std::string file, pcm;
  } chains[] = {{"show twice", show + show, show_pcm + show_pcm},
                {"show and its cut", show + cut, show_pcm + cut_pcm},
                {"show and another serial", show + other, show_pcm + cut_pcm}};
  for (const auto &c : chains) {
    SCOPED_TRACE(c.name);
    std::string want = c.pcm;
    uint32_t duration = 0;
    answer whole = whole_of(c.file, &want, &duration);
    EXPECT_EQ(whole.body.size(), want.size());
    EXPECT_LE(worst(whole.body, want, 0), 1);
    for (uint64_t ms : {1200u, 2600u, 3100u}) {
      answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(ms) + "-");
      EXPECT_EQ(q.body.size(), want.size() - bytes_for(ms)) << ms;
      EXPECT_LE(worst(q.body, want, bytes_for(ms)), 1) << ms;
      uint64_t from = bytes_for(ms) + 4 * 333;
      answer r = plugin.get(path, kRate, duration, "range:bytes=" + std::to_string(from) + "-");
      EXPECT_EQ(r.body.size(), want.size() - from) << from;
      EXPECT_LE(worst(r.body, want, from), 1) << from;
    }
  }
}

// A page lost to damage within a link: the stream ran on without its
// samples, early by the lost page against the granules after it, which
// seeks follow; a seek into the page after the hole landed early too (the
// page search found the page before it and counted on through the hole).
// Lost just before the link's last page, whose granule vorbisfile places
// no sample by, the link's last page ran early by the lost page (to a
// padded end, or into the next link).  The lost time is now silence of the
// length the granules give, and the whole stream, time seeks and byte
// ranges into the hole and past it keep oggdec's decoding of the undamaged
// link before and after it: in a file of one link (read for seeking), the
// second link of a chain (read on as a stream) and the first (another link
// after it).  Before the last page, where no granule tells the part of the
// last packet that the undamaged link trims, that page's samples may run
// early by less than a block, the same in the whole stream, seeks and
// ranges, and the link still ends on its last granule.
TEST_F(LpcmOggTimeline, APageLostToDamageKeepsItsTimeAsSilence)
{
  ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + d + "/a.wav synth 20 sine 300-900 vol 0.4") &&
              run("sox -n -r 44100 -c 2 -b 16 " + d + "/b.wav synth 3 sine 500 vol 0.4") &&
              run("oggenc -Q -q 3 -o " + d + "/a.ogg " + d + "/a.wav") &&
              run("oggenc -Q -q 3 -o " + d + "/b.ogg " + d + "/b.wav"));
  const std::string a = tarvo_test::read_file(d + "/a.ogg"), b = tarvo_test::read_file(d + "/b.ogg");
  const std::string a_pcm = decoded(d + "/a.ogg"), b_pcm = decoded(d + "/b.ogg");
  std::vector<size_t> pages;
  for (size_t at = a.find("OggS"); at != std::string::npos; at = a.find("OggS", at + 4)) pages.push_back(at);
  ASSERT_GT(pages.size(), 6u);
  constexpr uint64_t kBlock = 2048 * kFrameBytes;  // the longest Vorbis block: its overlap is lost too
  for (size_t n : {pages.size() / 2, pages.size() - 2}) {
    // The page loses a byte of its body; the samples it completes lie
    // between its granule and the one before.
    std::string damaged = a;
    damaged[pages[n] + 200] = char(damaged[pages[n] + 200] ^ 0x55);
    uint64_t lost_from = granule_at(a, pages[n - 1]) * kFrameBytes, lost_to = granule_at(a, pages[n]) * kFrameBytes;
    bool before_last = n == pages.size() - 2;
    for (const char *arrangement : {"one link", "second link of a chain", "first link of a chain"}) {
      SCOPED_TRACE(std::string(arrangement) + (before_last ? ", before the last page" : ", mid-link"));
      bool second = arrangement[0] == 's', first = arrangement[1] == 'i';
      std::string file = second ? b + damaged : first ? damaged + b : damaged;
      std::string want = second ? b_pcm + a_pcm : first ? a_pcm + b_pcm : a_pcm;
      uint64_t shift = second ? b_pcm.size() : 0;
      std::vector<zone> zones = {{shift + lost_from - kBlock, shift + lost_from + kBlock, zone::left_out},
                                 {shift + lost_from + kBlock, shift + lost_to - kBlock, zone::silent},
                                 {shift + lost_to - kBlock, shift + lost_to + kBlock, zone::left_out}};
      uint32_t duration = 0;
      answer whole = whole_of(file, &want, &duration);
      EXPECT_EQ(whole.body.size(), want.size());
      if (before_last) {
        // The last page as the whole stream plays it, early by less than a
        // block; the trimmed part of its last packet at its end.
        uint64_t from = shift + lost_to + kBlock, to = shift + a_pcm.size(),
                 by = early_by(whole.body, want, from, to, kBlock);
        ASSERT_LT(by, kBlock);
        zones.push_back({from, to - by, zone::early, by});
        zones.push_back({to - by, to, zone::left_out});
      }
      EXPECT_LE(worst_outside(whole.body, want, 0, zones), 1);
      uint64_t hole_ms = (shift + (lost_from + lost_to) / 2) / kFrameBytes * 1000 / kRate,
               after_ms = (shift + lost_to + kBlock) / kFrameBytes * 1000 / kRate + 300;
      ASSERT_LT(bytes_for(after_ms), shift + a_pcm.size());
      for (uint64_t ms : {hole_ms, after_ms}) {
        answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(ms) + "-");
        EXPECT_EQ(q.body.size(), want.size() - bytes_for(ms)) << ms;
        EXPECT_LE(worst_outside(q.body, want, bytes_for(ms), zones), 1) << "npt " << ms;
        uint64_t from = bytes_for(ms) + 4 * 333;
        answer r = plugin.get(path, kRate, duration, "range:bytes=" + std::to_string(from) + "-");
        EXPECT_EQ(r.body.size(), want.size() - from) << from;
        EXPECT_LE(worst_outside(r.body, want, from, zones), 1) << "bytes " << from;
      }
    }
  }
}

// Six links of white noise, each of its own odd length: a byte range or a
// time seek late in the chain started a sample off the whole stream, the
// links' times summed in doubles falling a sample short.  Each now starts
// on the whole stream's sample.
TEST_F(LpcmOggTimeline, RangesAndSeeksLateInALongChainStartOnTheStreamsSample)
{
  std::string file, want;
  const char *lengths[] = {"2.3173", "1.9911", "2.7771", "1.4137", "2.2229", "3.1001"};
  for (int i = 0; i < 6; i++) {
    std::string n = d + "/l" + std::to_string(i);
    ASSERT_TRUE(run("sox -n -r 44100 -c 2 -b 16 " + n + ".wav synth " + lengths[i] + " whitenoise vol 0.3") &&
                run("oggenc -Q -q 3 -o " + n + ".ogg " + n + ".wav"));
    file += tarvo_test::read_file(n + ".ogg");
    want += decoded(n + ".ogg");
  }
  tarvo_test::write_file(d + "/six.ogg", file);
  uint32_t duration = uint32_t(want.size() / kFrameBytes * 1000 / kRate);
  want.resize(bytes_for(duration));
  for (uint64_t ms : {5000u, 8000u, 11000u, 12000u, 13000u}) {
    uint64_t from = bytes_for(ms) + 4 * 13;
    answer r = plugin.get(d + "/six.ogg", kRate, duration, "range:bytes=" + std::to_string(from) + "-");
    answer q = plugin.get(d + "/six.ogg", kRate, duration, "timeseekrange.dlna.org: npt=" + npt(ms) + "-");
    EXPECT_EQ(r.body.size(), want.size() - from);
    EXPECT_LE(worst(r.body, want, from), 1) << ms;
    EXPECT_LE(worst(q.body, want, bytes_for(ms)), 1) << ms;
  }
}


// Chains drawn at random from links that oggenc and ffmpeg's libvorbis
// make (a link joined to itself keeps its serial number), some with a page
// lost in the middle of a link: the whole stream, time seeks and byte
// ranges are oggdec's decoding of the links one after the other, with the
// lost pages' time silent (the blocks beside a hole left out).
TEST_F(LpcmOggTimeline, RandomChainsKeepOneTimeline)
{
  if (!tarvo_test::ffmpeg_encodes("libvorbis")) GTEST_SKIP() << "ffmpeg with libvorbis is needed for the links";
  struct link {
    std::string ogg, pcm;
  };
  std::vector<link> pool;
  for (int i = 0; i < 4; i++) {
    std::string n = d + "/p" + std::to_string(i), len = std::to_string(4 + i) + ".37";
    std::string wav = "sox -n -r 44100 -c 2 -b 16 " + n + ".wav synth " + len + " sine " + std::to_string(300 + 200 * i) +
                      "-" + std::to_string(900 + 300 * i) + " vol 0.4";
    std::string enc = i % 2 ? "ffmpeg -nostdin -loglevel error -y -i " + n + ".wav -c:a libvorbis " + n + ".ogg"
                            : "oggenc -Q -q " + std::to_string(2 + i) + " -o " + n + ".ogg " + n + ".wav";
    ASSERT_TRUE(run(wav) && run(enc)) << enc;
    pool.push_back({tarvo_test::read_file(n + ".ogg"), decoded(n + ".ogg")});
  }
  uint64_t seed = seed_from_env(6803);
  std::mt19937 rng{uint32_t(seed)};
  constexpr uint64_t kBlock = 2048 * kFrameBytes;
  for (int c = 0; c < cases_from_env(8); c++) {
    std::string file, want, recipe;
    std::vector<zone> zones;
    int links = 1 + int(rng() % 3);
    for (int i = 0; i < links; i++) {
      size_t k = rng() % pool.size();
      std::string ogg = pool[k].ogg;
      recipe += "p" + std::to_string(k);
      std::vector<size_t> pages;
      for (size_t at = ogg.find("OggS"); at != std::string::npos; at = ogg.find("OggS", at + 4)) pages.push_back(at);
      if (rng() % 3 == 0 && pages.size() > 7) {
        // A page past the headers' and the first audio page, with a page
        // after it, loses a byte of its body.
        size_t i = 4 + rng() % (pages.size() - 5), page = pages[i], before = pages[i - 1];
        uint64_t lost_from = want.size() + granule_at(ogg, before) * kFrameBytes,
                 lost_to = want.size() + granule_at(ogg, page) * kFrameBytes;
        ogg[page + 60] = char(ogg[page + 60] ^ 0x55);
        zones.push_back({lost_from - kBlock, lost_from + kBlock, zone::left_out});
        zones.push_back({lost_from + kBlock, lost_to - kBlock, zone::silent});
        zones.push_back({lost_to - kBlock, lost_to + kBlock, zone::left_out});
        // Before the last page, that page may play early by less than a
        // block (its lag found in the whole stream).
        if (i == pages.size() - 2) zones.push_back({lost_to + kBlock, want.size() + pool[k].pcm.size(), zone::early});
        recipe += i == pages.size() - 2 ? "(hole before the last page)" : "(hole)";
      }
      recipe += " ";
      file += ogg;
      want += pool[k].pcm;
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ", case " + std::to_string(c) + ": " + recipe);
    uint32_t duration = 0;
    answer whole = whole_of(file, &want, &duration);
    EXPECT_EQ(whole.body.size(), want.size());
    for (size_t z = 0; z < zones.size(); z++)
      if (zones[z].kind == zone::early && zones[z].from < std::min<uint64_t>(zones[z].to, want.size())) {
        zones[z].to = std::min<uint64_t>(zones[z].to, want.size());
        zones[z].by = early_by(whole.body, want, zones[z].from, zones[z].to, kBlock);
        EXPECT_LT(zones[z].by, kBlock);
        zones.push_back({zones[z].to - zones[z].by, zones[z].to, zone::left_out});
        zones[z].to -= zones[z].by;
      }
    EXPECT_LE(worst_outside(whole.body, want, 0, zones), 1);
    for (int i = 0; i < 3; i++) {
      uint64_t ms = rng() % duration, from = (rng() % want.size()) / 2 * 2;
      answer q = plugin.get(path, kRate, duration, "timeseekrange.dlna.org: npt=" + npt(ms) + "-");
      answer r = plugin.get(path, kRate, duration, "range:bytes=" + std::to_string(from) + "-");
      EXPECT_EQ(q.body.size(), want.size() - bytes_for(ms)) << ms;
      EXPECT_LE(worst_outside(q.body, want, bytes_for(ms), zones), 1) << "npt " << ms;
      EXPECT_EQ(r.body.size(), want.size() - from) << from;
      EXPECT_LE(worst_outside(r.body, want, from, zones), 1) << "bytes " << from;
    }
  }
}
