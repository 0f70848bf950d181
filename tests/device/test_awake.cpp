// The keep-awake lock on the login manager stand-in: one "idle" lock for
// all the holds, let go with the last, and holds that do not wait on a bus
// that never answers.
#include <tarvo_device/tarvo_device.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "../server/logind_standin.h"
#include "tarvo_live.h"
#include "tarvo_test.h"

namespace {

TEST(Awake, OneIdleLockIsHeldForAllHoldsAndLetGoWithTheLast)
{
  if (std::string why = tarvo_test::login_standin_problem(); !why.empty()) GTEST_SKIP() << why;
  tarvo_test::login_bus bus;
  ASSERT_TRUE(bus.up());
  tarvo_test::login_standin &logind = bus.logind;

  tarvo_device_awake_hold();
  tarvo_device_awake_hold();
  EXPECT_EQ(logind.line("inhibit ", tarvo_test::kLiveMs), "inhibit tarvo idle block");
  tarvo_device_awake_release();
  tarvo_device_awake_release();
  std::vector<std::string> between;
  EXPECT_EQ(logind.line("released ", tarvo_test::kLiveMs, &between), "released idle");
  EXPECT_TRUE(between.empty()) << between.front();
  // A further release is not a hold of its own.
  tarvo_device_awake_release();
  tarvo_device_awake_hold();
  EXPECT_EQ(logind.line("inhibit ", tarvo_test::kLiveMs), "inhibit tarvo idle block");
  tarvo_device_awake_release();
  EXPECT_EQ(logind.line("released ", tarvo_test::kLiveMs), "released idle");
}

// A bus that takes the connection and never greets: a hold used to ask
// for the lock itself and wait for the call's deadline.  Holds only count;
// the call is out on a thread of its own while they return, also a hold
// that begins a spell while it is out.
TEST(Awake, NoHoldWaitsForABusThatNeverAnswers)
{
  tarvo_test::silent_bus bus;
  ASSERT_TRUE(bus.listening);
  tarvo_device_awake_hold();
  tarvo_device_awake_release();
  tarvo_device_awake_hold();
  ASSERT_TRUE(bus.connected(tarvo_test::kLiveMs));
  int caller = accept4(bus.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  ASSERT_GE(caller, 0);
  // Still waiting for its greeting: what it sent read, nothing more.
  char greeting[256];
  ssize_t n;
  while ((n = read(caller, greeting, sizeof greeting)) > 0) {}
  EXPECT_TRUE(n < 0 && errno == EAGAIN) << "the call had ended when the holds returned";
  tarvo_device_awake_release();
  close(caller);
}

}  // namespace
