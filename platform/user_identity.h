// Doing file work as another user. A system service runs as root and serves every user of its
// group; each user's files are created, written and deleted with that user's credentials, so the
// kernel's permission checks apply to the service's work exactly as they would to the user's own.
// Linux keeps the file-system credentials (fsuid, fsgid, supplementary groups) per thread, so one
// thread acting as a user leaves every other thread as it was. A thread started while acting as a
// user starts with that user's credentials (the kernel copies them). What a thread acts as is
// read from the kernel, so every library in the process agrees on it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// User and group ids as the kernel numbers them.
using UserId = uid_t;
using GroupId = gid_t;

struct UserIdentity {
  UserId uid = 0;
  GroupId gid = 0;
  std::vector<GroupId> groups;  // supplementary groups

  // The user `uid` with the primary group `gid` and the supplementary groups the user database
  // gives that user (only `gid` for a user it does not know).
  static UserIdentity OfUser(UserId uid, GroupId gid);
  bool operator==(const UserIdentity&) const = default;
};

// The user the process runs as (its effective user id).
UserId ProcessUser();
// Whether the process runs as root.
bool ProcessIsRoot();

// The id of the group called `name` in the group database; nullopt when there is none.
std::optional<GroupId> GroupIdByName(const std::string& name);

// Whether file work for `uid` must be done as that user: the process runs as root and the user
// is somebody else. A process that is not root cannot reach beyond its own rights anyway.
bool ActsForOthers(UserId uid);

// While alive, file operations of the calling thread are checked as `identity`'s; without an
// identity, or when the thread needs no change (see ActsForOthers), nothing changes. Nested
// guards restore what the outer one set. When the credentials cannot be changed, ok() is false
// and the thread's file operations are refused (it then acts as nobody), never done as root.
class ActAsUser {
 public:
  explicit ActAsUser(const std::optional<UserIdentity>& identity);
  ~ActAsUser();
  ActAsUser(const ActAsUser&) = delete;
  ActAsUser& operator=(const ActAsUser&) = delete;
  bool ok() const { return ok_; }

 private:
  bool switched_ = false;
  bool ok_ = true;
  std::optional<UserIdentity> previous_;
};

// The identity the calling thread acts as (see ActAsUser); nullopt while it acts as itself.
std::optional<UserIdentity> CurrentUserIdentity();

// Whether `identity` may create and delete entries in the folder `dir`: the folder, or where it
// does not exist yet the nearest folder above it that does, must be one that identity can write
// and search. The error says which folder refused, for the person who chose it.
Status CheckFolderWritable(const UserIdentity& identity, const std::filesystem::path& dir);

}  // namespace platform
