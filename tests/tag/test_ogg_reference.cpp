// The Ogg reader and the LPCM plug-in's Vorbis stream against libvorbisfile
// on chains drawn from a seed: links of several rates and channel counts,
// saved from mid-stream or cut as `ffmpeg -ss ... -c copy` cuts, their ends
// cut, a byte flipped in a page.  The listed duration is ov_time_total, and
// a stream from any time gives the samples ov_pcm_seek gives from there.
// TARVO_OGG_CASES raises the number of cases, TARVO_OGG_SEED sets the seed.
#include <corda_lpcm/corda_lpcm.h>
#include <gtest/gtest.h>
#include <encoder_probe.h>
#include <tarvo_test.h>
#include <tarvo_tag/tag_reader.h>
#include <vorbis/vorbisfile.h>

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>

#include "tag_test.h"
#include "vorbis_pages.h"

namespace {

using namespace vorbis_pages;

// The streams that links are cut from, encoded once per run.
struct source_stream {
  int rate, channels;
  std::vector<std::string> pages;  // two header pages, then audio
};

const std::vector<source_stream> &sources()
{
  static const std::vector<source_stream> s = [] {
    std::vector<source_stream> r;
    for (auto [rate, channels] : {std::pair{8000, 1}, {11025, 2}, {8000, 2}, {16000, 1}}) {
      encoding e;
      e.rate = rate;
      e.channels = channels;
      e.seconds = 0.7;
      e.bitrate = 0;
      e.packets_per_page = 3;
      e.hz = 300 + rate / 100.0;
      r.push_back({rate, channels, encode(e)});
    }
    return r;
  }();
  return s;
}

// One link of a chain: a stretch of a source stream's audio pages.
struct link_shape {
  int source = 0;
  int front = 0;            // audio pages left out at the start
  int back = 0;             // and at the end
  int64_t lead = -1;        // >= 0: granules moved so the first is below its samples' end (an ffmpeg cut)
  uint32_t cut_bytes = 0;   // the last page cut this many bytes short
};

struct chain_shape {
  std::vector<link_shape> links;
  int damaged_page = -1;  // a byte of this page of the file flipped
  uint32_t damage_at = 0;
  uint8_t damage_xor = 0;
  uint32_t seek_ms = 0;
};

std::string describe(const chain_shape &c)
{
  std::ostringstream o;
  for (const link_shape &l : c.links) {
    const source_stream &s = sources()[size_t(l.source)];
    o << "[" << s.rate << " Hz x" << s.channels << " pages -" << l.front << "/-" << l.back;
    if (l.lead >= 0) o << " ffmpeg-cut " << l.lead;
    if (l.cut_bytes) o << " cut " << l.cut_bytes << " B";
    o << "] ";
  }
  if (c.damaged_page >= 0) o << "page " << c.damaged_page << " byte " << c.damage_at << " ^" << int(c.damage_xor) << " ";
  o << "seek " << c.seek_ms << " ms";
  return o.str();
}

chain_shape draw(std::mt19937_64 &rng)
{
  auto pick = [&](int n) { return int(rng() % uint64_t(n)); };
  chain_shape c;
  int links = 1 + pick(3), same = pick(4) ? pick(4) : -1;
  for (int i = 0; i < links; i++) {
    link_shape l;
    l.source = same >= 0 ? same : pick(4);
    int audio = int(sources()[size_t(l.source)].pages.size()) - 2;
    if (pick(3) == 0) l.front = 1 + pick(audio / 2);
    if (l.front && pick(2)) l.lead = pick(3000);
    if (pick(3) == 0) l.back = 1 + pick(audio / 3);
    if (pick(5) == 0) l.cut_bytes = 1 + uint32_t(pick(200));
    c.links.push_back(l);
  }
  if (pick(2)) {
    c.damaged_page = pick(1000);
    c.damage_at = uint32_t(rng());
    c.damage_xor = uint8_t(1 + pick(255));
  }
  c.seek_ms = pick(4) ? uint32_t(pick(2000)) : 0;
  return c;
}

// The link's pages renumbered to serial, as its shape says.
std::vector<std::string> link_pages(const link_shape &l, uint32_t serial)
{
  const std::vector<std::string> &all = sources()[size_t(l.source)].pages;
  std::vector<std::string> p(all.begin(), all.begin() + 2);
  size_t from = 2 + size_t(l.front), to = all.size() - size_t(l.back);
  p.insert(p.end(), all.begin() + long(std::min(from, to)), all.begin() + long(to));
  int64_t shift = 0;
  // An ffmpeg cut: the first kept page's granule put lead samples below
  // the samples it completes, every page's granule staying above 0.
  if (l.lead >= 0 && p.size() > 2) shift = granule(all[from - 1]) + l.lead % (granule(p[2]) - granule(all[from - 1]));
  for (size_t i = 0; i < p.size(); i++) {
    int64_t g = granule(p[i]);
    page_set(&p[i], i < 2 || g < 0 ? g : g - shift, serial);
  }
  if (l.cut_bytes && p.size() > 2) p.back().resize(p.back().size() - std::min<size_t>(l.cut_bytes, p.back().size() - 1));
  return p;
}

std::string build(const chain_shape &c)
{
  std::vector<std::string> pages;
  uint32_t serial = 0x5000;
  for (const link_shape &l : c.links)
    for (std::string &p : link_pages(l, serial++)) pages.push_back(std::move(p));
  if (c.damaged_page >= 0) {
    std::string &p = pages[size_t(c.damaged_page) % pages.size()];
    p[c.damage_at % p.size()] ^= char(c.damage_xor);
  }
  return join(pages);
}

// vorbisfile over bytes in memory, opened for seeking.
struct memory {
  const std::string *bytes;
  size_t pos = 0;
};

size_t m_read(void *buf, size_t size, size_t n, void *src)
{
  auto *m = static_cast<memory *>(src);
  size_t want = std::min(size * n, m->bytes->size() - m->pos);
  std::memcpy(buf, m->bytes->data() + m->pos, want);
  m->pos += want;
  return want / size;
}

int m_seek(void *src, ogg_int64_t off, int whence)
{
  auto *m = static_cast<memory *>(src);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(m->pos) : int64_t(m->bytes->size());
  if (base + off < 0 || base + off > int64_t(m->bytes->size())) return -1;
  m->pos = size_t(base + off);
  return 0;
}

long m_tell(void *src) { return long(static_cast<memory *>(src)->pos); }

// vorbisfile's open for seeking.  Kept out of line: its search of a
// damaged chain's links loses what it has read, and the sanitizer's
// suppression (vorbisfile_reference.supp) names this frame.
[[gnu::noinline]] bool vorbisfile_reference_open(memory *m, OggVorbis_File *vf)
{
  return ov_open_callbacks(m, vf, nullptr, 0, {m_read, m_seek, nullptr, m_tell}) == 0;
}

struct reference {
  memory m;
  OggVorbis_File vf{};
  bool open = false;
  explicit reference(const std::string &bytes) : m{&bytes} { open = vorbisfile_reference_open(&m, &vf); }
  ~reference()
  {
    if (open) ov_clear(&vf);
  }
  // The chain's pcm position that ov_time_seek aims at for a time, the
  // link it lies in and the position where that link ends.
  ogg_int64_t time_target(double seconds, int *link, ogg_int64_t *link_end)
  {
    double time = 0;
    ogg_int64_t pcm = 0;
    for (*link = 0; *link < ov_streams(&vf); ++*link) {
      double add = ov_time_total(&vf, *link);
      *link_end = pcm + ov_pcm_total(&vf, *link);
      if (seconds < time + add) return ogg_int64_t(double(pcm) + (seconds - time) * double(ov_info(&vf, *link)->rate));
      time += add;
      pcm = *link_end;
    }
    --*link;
    return pcm;
  }
  // Big-endian 16-bit samples from pcm position `at` to the end, or to the
  // end of link `only`; *in_link counts the bytes of link `link`.
  std::string from(ogg_int64_t at, int only, int link, size_t *in_link)
  {
    std::string out;
    if (ov_pcm_seek(&vf, at) != 0) return out;
    char buf[8192];
    int section;
    for (long got; (got = ov_read(&vf, buf, sizeof buf, 1, 2, 1, &section)) != 0;) {
      if (got < 0) continue;
      if (only >= 0 && section != only) break;
      out.append(buf, size_t(got));
      if (section == link) *in_link += size_t(got);
    }
    return out;
  }
};

// The listed duration in milliseconds, -1 when none.
int64_t listed_ms(int fd)
{
  tag_test::props p;
  sys_file_stat_rec st{};
  lseek(fd, 0, SEEK_SET);
  if (!sys_file_fstat(fd, &st) || !tag_ogg_read(fd, &st, "application/ogg", p.n(), p.v())) return -1;
  unsigned h, m, s, f = 0;
  std::string d = p.get("res@duration");
  int n = std::sscanf(d.c_str(), "%u:%u:%u.%u", &h, &m, &s, &f);
  return n >= 3 ? int64_t(((h * 60 + m) * 60 + s) * 1000 + f) : -1;
}

// What the plug-in sends for a stream from start_ms, budget bytes.
std::string plugin_stream(int fd, uint32_t rate, uint32_t channels, uint32_t start_ms, uint64_t budget)
{
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "<no socket>";
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = read(pair[1], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
  });
  msf_lpcm_job job{"case.ogg", "application/ogg", rate, channels, 0, start_ms};
  auto out = std::make_unique<msf_lpcm_out>();
  msf_lpcm_out_init(out.get(), pair[0], 0, 0, budget, 0);
  lseek(fd, 0, SEEK_SET);
  int ok = lpcm_vorbis_stream_fd(fd, &job, out.get());
  shutdown(pair[0], SHUT_WR);
  reader.join();
  close(pair[0]);
  close(pair[1]);
  return ok ? got : "<failed>";
}

// The first frame where two streams differ, -1 where they agree.
long first_difference(const std::string &a, const std::string &b, size_t frame)
{
  for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
    if (a[i] != b[i]) return long(i / frame);
  return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()) / frame);
}

// What is wrong with the reader and the plug-in on this chain; empty when
// nothing is.
std::string check(const std::string &bytes, uint32_t seek_ms)
{
  reference ref(bytes);
  if (!ref.open) return "";  // vorbisfile plays nothing of it
  int fd = memfd_create("case", MFD_CLOEXEC);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return "memfd";
  std::ostringstream why;
  double total = ov_time_total(&ref.vf, -1);
  int64_t want = total >= 0 ? int64_t(total * 1000) : -1, listed = listed_ms(fd);
  if (listed != want) why << "listed " << listed << " ms, vorbisfile " << want << " ms; ";
  bool same = true;
  for (long i = 1; i < ov_streams(&ref.vf); i++)
    same = same && ov_info(&ref.vf, i)->rate == ov_info(&ref.vf, 0)->rate &&
           ov_info(&ref.vf, i)->channels == ov_info(&ref.vf, 0)->channels;
  uint32_t at = want > 0 ? seek_ms % uint32_t(want) : 0;
  if (listed == want && want > 0) {
    // Where vorbisfile's time seek aims, and its samples from there: to the
    // end where all links share a format, else to the end of that link,
    // served in its format (those after it are converted).  Of the link it
    // lands in, those that the link's end places there: within the first
    // page it counts from the first sample decoded, which in a stream cut
    // by a copying tool lies before the link's first, and in a stream saved
    // from mid-way it can stop short.  Compared where the rest lands as the
    // end says.
    int link = 0;
    ogg_int64_t link_end = 0, target = ref.time_target(at * 0.001, &link, &link_end);
    const vorbis_info *vi = ov_info(&ref.vf, link);
    size_t frame = size_t(vi->channels) * 2;
    uint64_t budget = msf_lpcm_bytes_for(uint32_t(vi->rate), uint32_t(vi->channels), uint64_t(want)) -
                      msf_lpcm_bytes_for(uint32_t(vi->rate), uint32_t(vi->channels), at);
    ogg_int64_t end = same ? ov_pcm_total(&ref.vf, -1) : link_end;
    size_t in_link = 0;
    std::string expect = ref.from(target, same ? -1 : link, link, &in_link);
    // The landing link's samples placed from its end.
    size_t link_rest = size_t(link_end - target) * frame, rest = size_t(end - target) * frame;
    if (in_link > link_rest) expect.erase(0, in_link - link_rest);
    if (expect.size() != rest) {
      close(fd);
      return why.str();
    }
    std::string got = plugin_stream(fd, uint32_t(vi->rate), uint32_t(vi->channels), at, budget);
    // The budget, of whole milliseconds, may end the last link early.
    if (same) expect.resize(budget, '\0');
    else expect.resize(std::min<size_t>(expect.size(), budget));
    if (got.size() > expect.size()) got.resize(expect.size());
    long diff = first_difference(got, expect, frame);
    if (diff >= 0) {
      why << "from " << at << " ms the stream differs at frame " << diff << " of " << expect.size() / frame << " (";
      for (size_t i = size_t(diff) * frame; i < std::min({got.size(), expect.size(), size_t(diff) * frame + 8}); i += 2)
        why << int16_t(uint16_t(uint8_t(got[i]) << 8 | uint8_t(got[i + 1]))) << "/"
            << int16_t(uint16_t(uint8_t(expect[i]) << 8 | uint8_t(expect[i + 1]))) << " ";
      why << "); ";
    }
  }
  close(fd);
  return why.str();
}

// Smaller shapes of a failing chain: a link fewer, no damage, a link whole.
std::vector<chain_shape> smaller(const chain_shape &c)
{
  std::vector<chain_shape> r;
  for (size_t i = 0; c.links.size() > 1 && i < c.links.size(); i++) {
    r.push_back(c);
    r.back().links.erase(r.back().links.begin() + long(i));
  }
  if (c.damaged_page >= 0) {
    r.push_back(c);
    r.back().damaged_page = -1;
  }
  if (c.seek_ms) {
    r.push_back(c);
    r.back().seek_ms = 0;
  }
  for (size_t i = 0; i < c.links.size(); i++) {
    const link_shape &l = c.links[i];
    if (l.front || l.back || l.cut_bytes || l.lead >= 0) {
      r.push_back(c);
      r.back().links[i] = link_shape{l.source};
    }
  }
  return r;
}

uint64_t env_number(const char *name, uint64_t fallback)
{
  const char *v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

}  // namespace

TEST(OggReference, RandomChainsAreTimedAndSoughtAsVorbisfileDoes)
{
  uint64_t seed = env_number("TARVO_OGG_SEED", 63), cases = env_number("TARVO_OGG_CASES", 200);
  std::mt19937_64 rng(seed);
  for (uint64_t n = 0; n < cases; n++) {
    chain_shape c = draw(rng);
    std::string why = check(build(c), c.seek_ms);
    if (why.empty()) continue;
    // The smallest shape that still fails.
    for (bool shrunk = true; shrunk;) {
      shrunk = false;
      for (const chain_shape &s : smaller(c)) {
        std::string w = check(build(s), s.seek_ms);
        if (w.empty()) continue;
        c = s;
        why = w;
        shrunk = true;
        break;
      }
    }
 if (const char *dump = std::getenv("TARVO_OGG_DUMP")) tarvo_test::write_file(dump, build(c));
    FAIL() << "seed " << seed << ", case " << n << ": " << describe(c) << ": " << why;
  }
}

// The page of the chain's link (0 on) at `page` of its own pages.
int page_of_link(const chain_shape &c, size_t link, int page)
{
  int at = 0;
  for (size_t i = 0; i < link; i++) at += int(link_pages(c.links[i], 0).size());
  return at + page;
}

// The cases first met in files of real encoders, each with the neighbour
// that the mend might have broken.
TEST(OggReference, NamedCasesAreTimedAndSoughtAsVorbisfileDoes)
{
  std::vector<std::pair<const char *, chain_shape>> named;
  auto add = [&](const char *what, std::vector<link_shape> links, int link_page, int page, uint32_t at, uint32_t seek) {
    chain_shape c;
    c.links = std::move(links);
    if (link_page >= 0) {
      c.damaged_page = page_of_link(c, size_t(link_page), page);
      c.damage_at = at;
      c.damage_xor = 0x40;
    }
    c.seek_ms = seek;
    named.emplace_back(what, c);
  };
  // A checksum that fails on a link's first audio page hid the link and
  // the links after it; a byte of a link's last granule flipped timed the
  // link by it.
  add("damaged first audio page", {{1}, {1}}, 1, 2, 40, 0);
  add("damaged first audio page, seek", {{1}, {1}}, 1, 2, 40, 900);
  add("damaged last granule", {{0}, {0}}, 0, int(sources()[0].pages.size()) - 1, 11, 0);
  add("damaged last granule of the last link", {{0}, {0}}, 1, int(sources()[0].pages.size()) - 1, 11, 300);
  // A link saved from the middle of a stream, alone and in a chain: seeks
  // into it stopped short.
  add("saved from mid-way", {{3, 2}}, -1, 0, 0, 250);
  add("saved from mid-way, second link", {{3}, {3, 2}}, -1, 0, 0, 950);
  // Cut by a copying tool: the first granule below the samples its page
  // completes; the stream from the start and the seeks disagreed.
  add("copy cut, stream", {{2, 2, 0, 1500}}, -1, 0, 0, 0);
  add("copy cut, seek in its first page", {{2, 2, 0, 1500}}, -1, 0, 0, 20);
  add("copy cut, seek", {{2, 2, 0, 1500}}, -1, 0, 0, 300);
  // Seeks into later links at times that are not whole samples.
  add("later link, part sample", {{1}, {1}}, -1, 0, 0, 1030);
  add("later link of another rate, part sample", {{1}, {3}}, -1, 0, 0, 1227);
  // Neighbours: a link cut mid-page, then another, streamed from the
  // start; a page lost amid a link, passed over as vorbisfile passes it.
  add("cut mid-page", {{0, 0, 1, -1, 40}, {0}}, -1, 0, 0, 0);
  add("damaged page amid a link", {{3}}, 0, 6, 60, 100);
  for (const auto &[what, c] : named) EXPECT_EQ(check(build(c), c.seek_ms), "") << what << ": " << describe(c);
}

// Files cut by ffmpeg's stream copy from a longer one, as they come: its
// first granule below the samples its first page completes, or, with the
// time stamps kept, a stream saved from mid-way (once timed by its end
// granule alone).
TEST(OggReference, FfmpegStreamCopyCutsAreTimedAndSoughtAsVorbisfileDoes)
{
  if (!tarvo_test::ffmpeg_encodes("libvorbis") || !tarvo_test::ffmpeg_filters("sine"))
    GTEST_SKIP() << "ffmpeg with libvorbis and the lavfi sources is needed";
  tarvo_test::scratch_dir d;
  std::string whole = d / "whole.ogg", cut = d / "cut.ogg", saved = d / "saved.ogg";
  std::string make = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=4:sample_rate=22050 -c:a libvorbis " +
                     whole + " && ffmpeg -loglevel error -y -ss 1.3 -i " + whole + " -c copy " + cut +
                     " && ffmpeg -loglevel error -y -ss 1.3 -i " + whole + " -c copy -copyts " + saved;
  ASSERT_EQ(std::system(make.c_str()), 0);
  for (const std::string &f : {cut, saved}) {
    std::string bytes = tarvo_test::read_file(f);
    for (uint32_t at : {0u, 10u, 700u, 2000u}) EXPECT_EQ(check(bytes, at), "") << f << " from " << at << " ms";
  }
}
