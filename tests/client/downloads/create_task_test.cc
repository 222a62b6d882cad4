// Task creation for a catalogue link, against a recording stand-in for the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/downloads/service_connection.h"
#include "platform/text.h"

namespace tunehaul {
namespace {

using platform::WString;

class RecordingService final : public IDownloadService {
 public:
  std::int32_t CreateTask(platform::WStringView link, platform::WStringView folder) override {
    created.push_back(WString(link) + u" -> " + WString(folder));
    return nextId;
  }
  std::int32_t StartTask(std::int32_t) override { return -1; }
  bool QueryTask(std::int32_t, ServiceTaskInfo&) override { return false; }
  void StopTask(std::int32_t) override {}
  void DeleteTask(std::int32_t, bool) override {}
  void SetMaxDownSpeed(std::int32_t) override {}

  std::int32_t nextId = 7;
  std::vector<WString> created;
};

TEST(CreateTaskForLinkTest, PlainLinkGoesLowerCasedWithTheFolder) {
  RecordingService service;
  const auto id = CreateTaskForLink(service, u"HTTP://Host/Song.MKV", u"/Cache/Dir");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 7);
  ASSERT_EQ(service.created.size(), 1u);
  EXPECT_EQ(service.created[0], u"http://host/song.mkv -> /Cache/Dir");
}

TEST(CreateTaskForLinkTest, FailuresAreReportedAndUndecodableLinksNeverSent) {
  RecordingService service;
  EXPECT_FALSE(CreateTaskForLink(service, u"zipfetch://NOTHEX:lumadi", u"/d"));
  EXPECT_FALSE(CreateTaskForLink(service, u"zipfetch://0011:lumadi", u"/d"));
  EXPECT_TRUE(service.created.empty());

  for (const std::int32_t refused : {0, -1}) {
    service.nextId = refused;
    const auto id = CreateTaskForLink(service, u"http://h/a", u"/d");
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.error().message.empty());
  }
  EXPECT_EQ(service.created.size(), 2u);  // asked once each, no retry
}

}  // namespace
}  // namespace tunehaul
