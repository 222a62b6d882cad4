// The song list: one SongRecord per song the user sent to the download list, with the id of the
// service task that downloads it. It gives each song's fields to the download manager's item,
// hands new rows and progress to the registered views (CDownstateListener) and keeps its records
// in "dwitemlist.db" so the list survives a restart. Progress comes from the download manager,
// whose change callback the song list installs; a front end that only reads the rows takes them
// from the manager (DownloadManager::Rows), which owns them.
//
// Texts the song list file cannot hold are stored mended: '|' becomes '｜' (U+FF5C), line
// breaks, tabs and other control characters become blanks, trailing blanks of the path are
// dropped and very long texts are cut. The records in memory keep the texts as given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/downloads/download_item.h"
#include "client/downloads/download_manager.h"
#include "client/downloads/download_rows.h"
#include "client/downloads/downstate_listener.h"
#include "client/downloads/record_file.h"
#include "client/downloads/song_item_store.h"
#include "client/web/song_record.h"
#include "platform/text.h"

namespace tunehaul {

struct SongListHost {
  // Outlives the song list.
  DownloadManager& manager;
  // The song list file ("dwitemlist.db", SongListFilePath()).
  std::filesystem::path songListFile;
  // Shows a message box with an OK button over the main window; may be empty.
  std::function<void(platform::WStringView text, platform::WStringView caption)> showMessage;
};

// Results of SongList::AddSong.
inline constexpr int kSongAdded = 0;
inline constexpr int kSongTaskExists = 1;
inline constexpr int kSongTaskFailed = -1;

class SongList {
 public:
  // Installs Notify as the manager's change callback.
  explicit SongList(SongListHost host);
  // Removes the change callback; the manager keeps running.
  ~SongList();
  SongList(const SongList&) = delete;
  SongList& operator=(const SongList&) = delete;

  // Listeners are not owned and must stay until removed (or the song list is gone).
  void AddListener(CDownstateListener* listener);
  void RemoveListener(CDownstateListener* listener);

  // Reads the song list file and adds its songs (AddSong without a task); songs whose task the
  // manager does not know are dropped, except after a damaged task list: then each is kept,
  // failed with the reason "task list damaged" (DownloadManager::KeepLostTask), and the task
  // list is saved with them. A song list file that cannot be read whole is moved aside (its
  // readable songs are kept); when it cannot be moved, this song list never saves over it.
  void LoadSongs();
  // The song list file as LoadSongs found it damaged; nullopt when it was read whole.
  std::optional<downloads::ListDamage> SongListDamage() const;

  // With createTask: kSongTaskExists (record.id set to the task of the same link; nothing is
  // added), kSongTaskFailed (the message "任务添加失败" is shown; nothing is added), or kSongAdded
  // (record.id set to the new task, rows added, file saved). Without createTask (loading): the
  // record is added when the manager knows its task id, else dropped; kSongAdded either way.
  int AddSong(SongRecord& record, bool createTask);
  // AddSong with createTask for many songs at once (a venue's song list): a song whose link is a
  // task already, or came earlier in the same call, is kSongTaskExists (record.id set to that
  // task); the others' tasks are created in order by one DownloadManager::CreateTasks (so both
  // list files are written once), their rows added in order. One result per record, in order.
  // A failed song costs none of the others; "任务添加失败" is shown once when any failed.
  // A task that no song shows (the program ended after writing the task list of a batch and
  // before writing the song list) takes the song added for its link: kSongAdded, no new task.
  struct AddResult {
    int result = kSongAdded;  // kSongAdded, kSongTaskExists or kSongTaskFailed
    std::string problem;      // why, for kSongTaskFailed
  };
  std::vector<AddResult> AddSongs(std::vector<SongRecord>& records);
  // Why the last AddSong with createTask failed (the message box says only that it did), for
  // front ends and the log.
  std::string LastAddProblem() const;
  // The name of the song whose task has this id; empty when no song has it.
  platform::WString SongName(std::int32_t taskId) const;
  // Deletes the task through the manager, then removes the first song with that task id and
  // saves. False when no song had that id (the task is deleted all the same).
  bool RemoveSong(bool deleteFiles, std::int32_t taskId);
  // RemoveSong for several tasks, in order, with the file written once; how many songs went.
  std::size_t RemoveSongs(bool deleteFiles, const std::vector<std::int32_t>& taskIds);
  // The manager's change callback: refreshes every listener's row of the item's task.
  void Notify(const DownloadItem& item);
  // Rewrites the song list file; false when it could not be written.
  bool SaveSongs() const;

 private:
  // Hands new rows to every listener; the rows are taken from the manager (`rows`, or Row for
  // each id when `rows` is empty) under the listeners' lock, so that a change reported
  // meanwhile (Notify) waits and then finds the rows to update.
  void AddRows(const std::vector<const SongRecord*>& records);

  SongListHost host_;

  mutable std::mutex recordsLock_;  // guards records_; never held while calling the manager
  std::vector<SongRecord> records_;
  std::string lastAddProblem_;                           // guarded by recordsLock_
  std::optional<downloads::ListDamage> songListDamage_;  // guarded by recordsLock_

  // Guards listeners_; taken under the manager's lock (Notify), so never held while calling it.
  mutable std::mutex listenersLock_;
  std::vector<CDownstateListener*> listeners_;
};

// What the rows show of a song.
SongFields SongFieldsOf(const SongRecord& record);
// The record as the song list file stores it, texts mended as described above.
StoredSong ToStoredSong(const SongRecord& record);

}  // namespace tunehaul
