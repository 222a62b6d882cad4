// Test doubles that record what the web services hand to the windows: search results, totals
// and failures, and notices. The services call them from their own threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/web/account_service.h"
#include "client/web/search_service.h"

namespace tunehaul::webtest {

class RecordingSearchNotifier : public ISearchNotifier {
 public:
  void OnSearchItem(std::unique_ptr<SongRecord> song) override {
    std::lock_guard lock(mutex_);
    songs.push_back(std::move(song));
  }
  void OnSearchTotal(int total) override {
    std::lock_guard lock(mutex_);
    totals.push_back(total);
  }
  void OnSearchFailed() override {
    std::lock_guard lock(mutex_);
    ++failures;
  }
  std::size_t Totals() {
    std::lock_guard lock(mutex_);
    return totals.size();
  }
  int Failures() {
    std::lock_guard lock(mutex_);
    return failures;
  }
  std::vector<std::u16string> Names() {
    std::lock_guard lock(mutex_);
    std::vector<std::u16string> names;
    for (const auto& song : songs) names.push_back(song->name);
    return names;
  }

  std::mutex mutex_;  // guards the fields below
  std::vector<std::unique_ptr<SongRecord>> songs;
  std::vector<int> totals;
  int failures = 0;
};

class RecordingNoticeSink : public INoticeSink {
 public:
  void OnNotice(std::unique_ptr<NoticeRecord> notice) override {
    std::lock_guard lock(mutex_);
    notices.push_back(*notice);
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return notices.size();
  }

  std::mutex mutex_;  // guards notices
  std::vector<NoticeRecord> notices;
};

}  // namespace tunehaul::webtest
