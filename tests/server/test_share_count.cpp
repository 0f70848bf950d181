// The count of estimated durations: MP3s that only a count of their frames
// times exactly are listed at the cost of a few reads, then counted once
// the scanner has nothing else to do, each renewed as an ordinary update;
// a count that a stop cut short is done at the next start.
#include <gtest/gtest.h>
#include <vennard/content_db.h>
#include <tarvo_tag/tarvo_tag.h>

#include <filesystem>
#include <regex>

#include "scan_test.h"

namespace fs = std::filesystem;
using namespace scan_test;
using tarvo_test::eventually;

namespace {

bool scanner_idle(server_rec *s) { return std::atomic_ref<int32_t>(s->scanner.idle).load() != 0; }

// The item's duration and whether it carries the mark of an estimate.
struct timing {
  std::string duration;
  bool marked = false;
};

timing timing_of(server_rec *s, const std::string &id)
{
  timing t;
  if (!content_db_lock(s)) return t;
  if (const didl_object *o = content_db_get(s, id.c_str())) {
    const char *mark = didl_attribute_get(&o->attributes, DIDL_NAME(AT_TARVOSCAN_ESTIMATED));
    t.marked = mark != nullptr;
    if (const didl_property *res = didl_property_first(o, DIDL_NAME(EL_RES)))
      if (const char *d = didl_attribute_get(&res->attributes, DIDL_NAME(AT_DURATION))) t.duration = d;
  }
  content_db_unlock(s);
  return t;
}

// The duration the metadata library gives when it counts every frame.
std::string counted(const std::string &path)
{
  char *text = nullptr;
  if (!tarvo_tag_item(path.c_str(), "audio/mpeg", &text)) return "";
  std::cmatch m;
  std::string d = std::regex_search(text, m, std::regex("duration=\"([^\"]*)\"")) ? m[1].str() : "";
  sys_alloc_free(text);
  return d;
}

// The id of the reference to id in Container:AllMusic; "" when none.
std::string music_ref(server_rec *s, const std::string &id)
{
  for (const node &n : children_of(s, "Container:AllMusic"))
    if (n.ref == id) return n.id;
  return "";
}

// The data.xml text with the item id marked as an estimate.
bool mark(std::string *file, const std::string &id)
{
  std::smatch m;
  if (!std::regex_search(*file, m, std::regex("<item id=\"" + id + "\"[^>]*>"))) return false;
  file->insert(size_t(m.position()) + 5, " tarvoscan:estimated=\"1\"");
  return true;
}

bool ffmpeg(const std::string &args, const std::string &out)
{
  std::string run = "ffmpeg -nostdin -loglevel error -y " + args + " '" + out + "' >/dev/null 2>&1";
  return std::system(run.c_str()) == 0 && fs::exists(out);
}

}  // namespace

TEST(ShareCount, EstimatedDurationsAreCountedAfterTheListingAndAfterARestart)
{
  if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is needed for the MP3s";
  scanner sc;
  std::string dir = sc.media + "/mp3";
  fs::create_directories(dir);
  // Without a header, 6 s at 64k then 6 s at 320k: estimated from the first
  // rate, 36 s.  Without one at a constant rate: estimated exactly, and
  // left as it is.  With ffmpeg's Info header: exact at once, never marked.
  const char *tone = "-f lavfi -i sine=frequency=440:duration=6 -ac 2 -ar 44100 -c:a libmp3lame ";
  ASSERT_TRUE(ffmpeg(std::string(tone) + "-b:a 64k -write_xing 0 -f mp3", dir + "/.low"));
  ASSERT_TRUE(ffmpeg(std::string(tone) + "-b:a 320k -write_xing 0 -f mp3", dir + "/.high"));
  ASSERT_TRUE(std::system(("cat '" + dir + "/.low' '" + dir + "/.high' > '" + dir + "/joined.mp3'").c_str()) == 0);
  ASSERT_TRUE(ffmpeg(std::string(tone) + "-b:a 128k", dir + "/info.mp3"));
  ASSERT_TRUE(ffmpeg(std::string(tone) + "-b:a 128k -write_xing 0", dir + "/plain.mp3"));
  std::string joined_exact = counted(dir + "/joined.mp3"), info_exact = counted(dir + "/info.mp3"),
              plain_exact = counted(dir + "/plain.mp3");
  ASSERT_EQ(joined_exact.rfind("0:00:12.", 0), 0u) << joined_exact;

  ASSERT_TRUE(sc.start());
  ASSERT_EQ(sc.share(dir), 0u);
  std::string root, joined, info, plain;
  ASSERT_TRUE(eventually([&] {
    root = sc.share_id(dir);
    if (root.empty()) return false;
    joined = child_titled(sc.s, root, "joined");
    info = child_titled(sc.s, root, "info");
    plain = child_titled(sc.s, root, "plain");
    return !joined.empty() && !info.empty() && !plain.empty() && scanner_idle(sc.s);
  }));
  // Idle means counted: every listed duration is exact.
  for (auto [id, exact] : {std::pair{joined, joined_exact}, {info, info_exact}, {plain, plain_exact}}) {
    SCOPED_TRACE(id);
    timing t = timing_of(sc.s, id);
    EXPECT_EQ(t.duration, exact);
    EXPECT_FALSE(t.marked);
  }
  std::string plain_ref = music_ref(sc.s, plain);
  ASSERT_FALSE(plain_ref.empty());
  sc.stop();

  // A stop before the counts: the database file holds the estimates and
  // the marks.
  std::string file = sc.srv.data.get("data.xml");
  size_t at = file.find("duration=\"" + joined_exact + "\"", file.find("<item id=\"" + joined + "\""));
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 10 + joined_exact.size(), "duration=\"0:00:36.000");
  ASSERT_TRUE(mark(&file, joined));
  ASSERT_TRUE(mark(&file, plain));
  sc.srv.data.put("data.xml", file);
  std::smatch id;
  ASSERT_TRUE(std::regex_search(file, id, std::regex("id=\"0\"[^>]*tarvo:containerUpdateID=\"([0-9]+)\"")) ||
              std::regex_search(file, id, std::regex("tarvo:containerUpdateID=\"([0-9]+)\"[^>]*id=\"0\"")));
  uint32_t before = uint32_t(std::stoul(id[1].str()));

  ASSERT_TRUE(sc.start());
  ASSERT_TRUE(eventually([&] { return scanner_idle(sc.s) && timing_of(sc.s, joined).duration == joined_exact; }));
  EXPECT_FALSE(timing_of(sc.s, joined).marked);
  EXPECT_EQ(timing_of(sc.s, info).duration, info_exact);
  EXPECT_EQ(timing_of(sc.s, plain).duration, plain_exact);
  // An estimate that was exact needs no update: its references stay.
  EXPECT_FALSE(timing_of(sc.s, plain).marked);
  EXPECT_EQ(music_ref(sc.s, plain), plain_ref);
  // An ordinary update: the change is evented.
  EXPECT_GT(content_db_system_update_id(sc.s), before);
}
