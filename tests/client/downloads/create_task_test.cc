// Task creation for a catalogue link, against a recording stand-in for the service.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/downloads/service_connection.h"
#include "platform/text.h"

namespace tunehaul {
namespace {

using platform::WString;

// Answers only CreateTask, logging each request as "link -> folder" and replying with nextId;
// every other call returns an E_FAIL error.
class RecordingService final : public IDownloadService {
 public:
  ServiceResult<CreatedTask> CreateTask(platform::WStringView link,
                                        platform::WStringView folder) override {
    // The request is logged before the id is checked, so refused creates are counted too, which
    // lets the last test see exactly one request per link.
    created.push_back(WString(link) + u" -> " + WString(folder));
    // An id below 1 means no task was made; the test uses 0 and -1 to reach this S_FALSE error.
    if (nextId < 1) return ServiceError{platform::S_FALSE, "created no task"};
    return CreatedTask{nextId, std::nullopt};
  }
  ServiceResult<std::int32_t> StartTask(std::int32_t) override { return Unused(); }
  ServiceResult<ServiceTaskInfo> QueryTask(std::int32_t) override { return Unused(); }
  ServiceStatus StopTask(std::int32_t) override { return Unused(); }
  ServiceStatus DeleteTask(std::int32_t, bool) override { return Unused(); }
  ServiceStatus SetMaxDownSpeed(std::int32_t) override { return Unused(); }
  ServiceResult<WString> TaskReason(std::int32_t) override { return Unused(); }
  static ServiceError Unused() { return ServiceError{platform::E_FAIL, "not part of the test"}; }

  std::int32_t nextId = 7;
  std::vector<WString> created;
};

TEST(CreateTaskForLinkTest, PlainLinkGoesLowerCasedWithTheFolder) {
  RecordingService service;
  // The whole link comes back lower-cased, while the folder is passed unchanged.
  const auto id = CreateTaskForLink(service, u"HTTP://Host/Song.MKV", u"/Cache/Dir");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, 7);
  ASSERT_EQ(service.created.size(), 1u);
  EXPECT_EQ(service.created[0], u"http://host/song.mkv -> /Cache/Dir");
}

TEST(CreateTaskForLinkTest, FailuresAreReportedAndUndecodableLinksNeverSent) {
  RecordingService service;
  // Neither link decodes, so each fails with E_INVALIDARG before the service is asked anything.
  for (const char16_t* link : {u"zipfetch://NOTHEX:lumadi", u"zipfetch://0011:lumadi"}) {
    const auto id = CreateTaskForLink(service, link, u"/d");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.hr(), platform::E_INVALIDARG);
    EXPECT_FALSE(id.reason().empty());
  }
  EXPECT_TRUE(service.created.empty());

  // Each refused id still sends one request, giving the two logged entries checked below.
  for (const std::int32_t refused : {0, -1}) {
    service.nextId = refused;
    const auto id = CreateTaskForLink(service, u"http://h/a", u"/d");
    ASSERT_FALSE(id);
    EXPECT_FALSE(id.reason().empty());
  }
  EXPECT_EQ(service.created.size(), 2u);  // asked once each, no retry
}

}  // namespace
}  // namespace tunehaul
