// The media port's keep-awake lock on the login manager stand-in: a
// player's keep-alive connection holds it once for all its requests, and
// lets it go as it ends; a login manager that never answers holds up
// neither a request nor the server's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "helper_client.h"
#include "logind_standin.h"
#include "media_test.h"
#include "tarvo_live.h"
#include "vennard_run.h"

namespace {

constexpr int kRequests = 8;

TEST(MediaAwake, RequestsOnOneKeepAliveConnectionAskForTheLockOnce)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  if (std::string why = tarvo_test::login_standin_problem(); !why.empty()) GTEST_SKIP() << why;
  tarvo_test::login_bus bus;
  ASSERT_TRUE(bus.up());
  tarvo_test::login_standin &logind = bus.logind;

  media_test::fixture f;
  std::string file = f.srv.data.dir / "a.mp3";
  tarvo_test::write_file(file, std::string(1000, 'a'));
  ASSERT_TRUE(f.start());
  std::atomic_ref<int32_t>(f.srv.s.suspend_transport).store(1);
  std::string path = f.res_path(f.create(
      "Container:UserFiles", "<item id=\"\" parentID=\"Container:UserFiles\" restricted=\"0\"><dc:title>a</dc:title>"
                             "<upnp:class>object.item.audioItem.musicTrack</upnp:class><res protocolInfo=\"http-get:*:"
                             "audio/mpeg:*\" tarvo:filename=\"" + file + "\"></res></item>"));
  ASSERT_FALSE(path.empty());

  std::vector<std::string> seen;
  {
    media_test::client c(f.http_port);
    for (int i = 0; i < kRequests; i++) {
      ASSERT_TRUE(c.send("GET " + path + " HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n"));
      media_test::client::answer a = c.read_answer();
      ASSERT_EQ(a.status(), "200 OK") << i;
    }
    // The lock is asked for while the connection is open, by then once.
    ASSERT_EQ(logind.line("inhibit ", tarvo_test::kLiveMs, &seen), "inhibit tarvo idle block");
    logind.line("\n", 0, &seen);
  }
  int inhibits = 1;
  for (const std::string &l : seen) {
    EXPECT_EQ(l.rfind("released ", 0), std::string::npos) << "let go while the connection was open";
    inhibits += l == "inhibit tarvo idle block";
  }
  EXPECT_EQ(inhibits, 1);
  EXPECT_EQ(logind.line("released ", tarvo_test::kLiveMs), "released idle");
}

// The request that begins a busy spell asked for the lock on its own
// thread and waited for the answer: with a login manager that never
// answers, 5 s for every first request after an idle spell, and as long
// for a stop.  The request is answered while the call is still out.
TEST(MediaAwake, ALoginManagerThatNeverAnswersHoldsUpNeitherTheFirstRequestNorTheStop)
{
  if (!media_test::private_net().empty()) GTEST_SKIP() << media_test::private_net();
  if (std::string why = tarvo_test::login_standin_problem(); !why.empty()) GTEST_SKIP() << why;
  tarvo_test::login_bus bus;
  ASSERT_TRUE(bus.up(60, "mute"));
  tarvo_test::login_standin &logind = bus.logind;

  tarvo_test::vennard_run run(31370, false, false);
  ASSERT_GT(run.pid, 0);
  tarvo_test::write_file(run.conf("suspend_transport"), "");
  ASSERT_TRUE(mgmt_test::wait_listening(run.dmsm_port, tarvo_test::kLiveMs));
  ASSERT_EQ(mgmt_test::get(run.dmsm_port, "/start_server").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // The connection holds the lock from its start, so the call is out
  // before the request is sent.
  media_test::client c(run.http_port);
  ASSERT_EQ(logind.line("inhibit tarvo", tarvo_test::kLiveMs), "inhibit tarvo idle block");
  ASSERT_TRUE(c.send("GET /nothing-here HTTP/1.1\r\nHOST: 127.0.0.1\r\n\r\n"));
  EXPECT_TRUE(c.read_answer(false, tarvo_test::kLiveMs).ok);
  // Its caller still waits: the answer did not wait for the call to end.
  ASSERT_TRUE(logind.say("pending idle"));
  EXPECT_EQ(logind.line("pending ", tarvo_test::kLiveMs), "pending 1");

  auto asked = std::chrono::steady_clock::now();
  kill(run.pid, SIGTERM);
  EXPECT_EQ(tarvo_test::wait_exit(run.pid, tarvo_test::kLiveMs), 0);
  run.pid = -1;
  std::printf("stop with the lock asked for and never granted: %lld ms\n",
              (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked)
                  .count());
}

}  // namespace
