#include "platform/user_identity.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// The process's own supplementary groups, read once before any thread changes its own.
const std::vector<gid_t>& OwnGroups() {
  static const std::vector<gid_t> groups = [] {
    std::vector<gid_t> list;
    const int n = ::getgroups(0, nullptr);
    if (n > 0) {
      list.resize(static_cast<std::size_t>(n));
      const int got = ::getgroups(n, list.data());
      list.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    }
    return list;
  }();
  return groups;
}

// The raw system calls change the calling thread only; the C library's setgroups would change
// every thread of the process.
bool SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

bool SetThreadFsIds(uid_t uid, gid_t gid) {
  ::syscall(SYS_setfsgid, gid);
  ::syscall(SYS_setfsuid, uid);
  // Both calls return the previous value; asking with an invalid id reports the current one.
  return static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1))) == gid;
}

// The thread's file-system credentials as the kernel holds them (every copy of this code in the
// process, in whichever library, sees the same).
std::optional<UserIdentity> ThreadCredentials() {
  const auto uid = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
  const auto gid = static_cast<gid_t>(::syscall(SYS_setfsgid, static_cast<gid_t>(-1)));
  if (uid == ::geteuid() && gid == ::getegid()) return std::nullopt;
  UserIdentity identity{uid, gid, {}};
  const long n = ::syscall(SYS_getgroups, 0, nullptr);
  if (n > 0) {
    identity.groups.resize(static_cast<std::size_t>(n));
    const long got = ::syscall(SYS_getgroups, n, identity.groups.data());
    identity.groups.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  }
  return identity;
}

// Makes the thread's file-system credentials those of `identity`, or the process's own.
bool Apply(const std::optional<UserIdentity>& identity) {
  if (!identity) {
    // The user id first: it brings back the capabilities the group calls need.
    const bool ids = SetThreadFsIds(::geteuid(), ::getegid());
    return SetThreadGroups(OwnGroups()) && ids;
  }
  (void)OwnGroups();
  return SetThreadGroups(identity->groups) && SetThreadFsIds(identity->uid, identity->gid);
}

Error Refused(const std::filesystem::path& dir, int err) {
  return Error{"the folder " + dir.string() + " cannot be written by the user who asked (" +
                   std::strerror(err) + ")",
               err};
}

// The kernel's own check of write and search permission under the thread's file-system
// credentials (faccessat2 with AT_EACCESS does not switch to the real ids as access() does).
int AccessAsThread(const std::filesystem::path& path, int mode) {
#ifdef SYS_faccessat2
  if (::syscall(SYS_faccessat2, AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return 0;
  if (errno != ENOSYS) return errno;
#endif
  // An older kernel: the mode bits, as the owner, group or others see them.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (mode == F_OK) return 0;
  const uid_t uid = static_cast<uid_t>(::syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
  if (uid == 0) return 0;
  const auto identity = CurrentUserIdentity();
  bool member = identity && identity->gid == st.st_gid;
  if (identity) {
    for (gid_t g : identity->groups) member = member || g == st.st_gid;
  }
  const unsigned bits = st.st_uid == uid ? (st.st_mode >> 6) & 7
                        : member         ? (st.st_mode >> 3) & 7
                                         : st.st_mode & 7;
  const unsigned want = ((mode & R_OK) ? 4u : 0u) | ((mode & W_OK) ? 2u : 0u) |
                        ((mode & X_OK) ? 1u : 0u);
  return (bits & want) == want ? 0 : EACCES;
}

}  // namespace

UserIdentity UserIdentity::OfUser(UserId uid, GroupId gid) {
  UserIdentity identity{uid, gid, {gid}};
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return identity;
  int count = 32;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  for (int attempt = 0; attempt < 4; ++attempt) {
    count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<std::size_t>(count));
      identity.groups = std::move(groups);
      break;
    }
    groups.resize(static_cast<std::size_t>(count > 0 ? count : 64) + 8);
  }
  return identity;
}

UserId ProcessUser() {
  return ::geteuid();
}

bool ProcessIsRoot() {
  return ::geteuid() == 0;
}

std::optional<GroupId> GroupIdByName(const std::string& name) {
  const long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct group entry {};
  struct group* found = nullptr;
  // A group with many members needs a larger buffer than the system suggests.
  while (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

bool ActsForOthers(UserId uid) {
  return ::geteuid() == 0 && uid != 0;
}

ActAsUser::ActAsUser(const std::optional<UserIdentity>& identity) {
  if (!identity || !ActsForOthers(identity->uid)) return;
  previous_ = ThreadCredentials();
  if (previous_ == identity) return;
  switched_ = true;
  ok_ = Apply(identity);
  // Never left half-changed: back to what the thread was.
  if (!ok_) Apply(previous_);
}

ActAsUser::~ActAsUser() {
  if (switched_ && ok_) Apply(previous_);
}

std::optional<UserIdentity> CurrentUserIdentity() {
  return ThreadCredentials();
}

Status CheckFolderWritable(const UserIdentity& identity, const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return Refused(dir, EINVAL);
  ActAsUser as(identity);
  if (!as.ok()) return Error{"cannot take on the credentials of user " +
                                 std::to_string(identity.uid), EPERM};
  std::filesystem::path at = dir.lexically_normal();
  while (true) {
    const int exists = AccessAsThread(at, F_OK);
    if (exists == 0) break;
    if (exists != ENOENT || at == at.root_path()) return Refused(at, exists);
    at = at.parent_path();
  }
  struct stat st {};
  if (::stat(at.c_str(), &st) != 0) return Refused(at, errno);
  if (!S_ISDIR(st.st_mode)) return Refused(at, ENOTDIR);
  if (const int err = AccessAsThread(at, W_OK | X_OK); err != 0) return Refused(at, err);
  return {};
}

}  // namespace platform
