/*
 * Simulates a crash by snapshotting state before it changes and rolling back to the snapshot. The
 * two keep functions run before a change and do nothing if a snapshot is already held, so the
 * oldest unsynced state wins. The sync notes drop the snapshot, and the next change then takes a
 * fresh one. loseUnsyncedChanges rewrites contents through descriptors held here and repairs
 * directory entries from hard links. Two global lists, used without locking, carry the state
 * between calls.
 */
#include "host/unsynced_loss.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_call_plan.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"

namespace services {
namespace {

// The model's own calls go straight to the host: the plan must not count,
// fail or stop them. A call the model cannot make ends the test's process
// loudly, since a crash it cannot model would pass for one it did.
[[noreturn]] void cannotModel(const char* what) {
  std::perror(what);
  std::abort();
}

// One file changed since its last sync. It has no destructor, so whoever drops a record must close
// fd.
struct KeptFile {
  FileIdentity file;
  int fd = -1;           // the model's own, for reading and writing
  std::string durable;   // the bytes on disk
  std::optional<ContentChange> newest;
  std::string newestBytes;
};

struct KeptDirectory {
  FileIdentity directory;
  // Kept as spelled and used again at the sync or the crash, so a relative path needs the current
  // directory unchanged until then.
  std::string path;
  struct Entry {
    std::string name;
    uint64_t inode;
  };
  std::vector<Entry> durable;  // its files and links on disk
};

std::vector<KeptFile> files;
std::vector<KeptDirectory> directories;

// entriesOf skips names with this prefix; otherwise restoreEntries would take the pins for new
// files and unlink them before linking from them.
constexpr std::string_view kPinPrefix = ".quenfor-durable-";

// Gives nullopt for a pipe, a terminal or the wrong kind of file, which the callers take as
// nothing to model.
std::optional<FileIdentity> identityOfFd(int fd, bool wantDirectory) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::nullopt;
  if (wantDirectory ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) return std::nullopt;
  return identityOf(info);
}

// The pointer leads into the vector, so it holds only until files is next changed.
KeptFile* keptFile(const FileIdentity& file) {
  for (KeptFile& kept : files)
    if (kept.file == file) return &kept;
  return nullptr;
}

// Stops at the end of the file, so the result may be shorter than count.
std::string readAll(int fd, off_t from, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  while (got < count) {
    const ssize_t some = ::pread(fd, bytes.data() + got, count - got, from + static_cast<off_t>(got));
    if (some < 0) cannotModel("the lost-unsynced model: pread");
    if (some == 0) break;
    got += static_cast<size_t>(some);
  }
  bytes.resize(got);
  return bytes;
}

void writeAll(int fd, std::string_view bytes, off_t at) {
  for (size_t put = 0; put < bytes.size();) {
    const ssize_t some = ::pwrite(fd, bytes.data() + put, bytes.size() - put, at + static_cast<off_t>(put));
    // Zero bytes written counts as failure too, since the loop would otherwise never advance.
    if (some <= 0) cannotModel("the lost-unsynced model: pwrite");
    put += static_cast<size_t>(some);
  }
}

// Named by inode, so two names of one file share a pin: inode 42 in "logs" is pinned as
// "logs/.quenfor-durable-42".
std::string pinOf(const std::string& directory, uint64_t inode) {
  return directory + "/" + std::string(kPinPrefix) + std::to_string(inode);
}

// The directory's files and links, the seam's pins aside.
std::vector<KeptDirectory::Entry> entriesOf(const std::string& directory) {
  std::vector<KeptDirectory::Entry> entries;
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) cannotModel("the lost-unsynced model: opendir");
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name.starts_with(kPinPrefix)) continue;
    struct stat info;
    const std::string path = directory + "/" + std::string(name);
    // lstat gives a symbolic link its own inode rather than its target's. Subdirectories are left
    // out, as they cannot be hard linked.
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))
      entries.push_back({std::string(name), static_cast<uint64_t>(info.st_ino)});
  }
  ::closedir(stream);
  return entries;
}

void removePins(const KeptDirectory& kept) {
  for (const KeptDirectory::Entry& entry : kept.durable) ::unlink(pinOf(kept.path, entry.inode).c_str());
}

// The directory's entries as the disk holds them: every name the crash
// loses goes, every name it keeps leads again to the inode it led to.
void restoreEntries(const KeptDirectory& kept) {
  // Name and inode must both match. If "a" led to inode 10 on disk and now leads to 11, the new
  // "a" is unlinked here and the loop below links "a" to pin 10 again.
  auto durableAs = [&kept](const KeptDirectory::Entry& entry) {
    return std::any_of(kept.durable.begin(), kept.durable.end(), [&entry](const KeptDirectory::Entry& d) {
      return d.name == entry.name && d.inode == entry.inode;
    });
  };
  const std::vector<KeptDirectory::Entry> now = entriesOf(kept.path);
  for (const KeptDirectory::Entry& entry : now)
    if (!durableAs(entry)) ::unlink((kept.path + "/" + entry.name).c_str());
  for (const KeptDirectory::Entry& entry : kept.durable) {
    const bool standing = std::any_of(now.begin(), now.end(), [&entry](const KeptDirectory::Entry& n) {
      return n.name == entry.name && n.inode == entry.inode;
    });
    if (!standing && ::link(pinOf(kept.path, entry.inode).c_str(), (kept.path + "/" + entry.name).c_str()) != 0)
      cannotModel("the lost-unsynced model: link");
  }
  removePins(kept);
}

// The file's bytes as the disk holds them.
void restoreContent(const KeptFile& kept) {
  // Sets the old size first, so that bytes appended since are dropped; the write then puts back
  // the old contents from the start.
  if (::ftruncate(kept.fd, static_cast<off_t>(kept.durable.size())) != 0)
    cannotModel("the lost-unsynced model: ftruncate");
  writeAll(kept.fd, kept.durable, 0);
  if (hostCallPlan.loss != Loss::AllButNewest || !kept.newest) return;
  // The newest change alone reached the disk. One that cannot be made on
  // the older bytes (a range step past their end) is lost with them.
  const ContentChange& change = *kept.newest;
  switch (change.kind) {
    // May start past the restored end: with 4 durable bytes and 3 written at offset 10, the file
    // becomes 13 bytes long with zeros in bytes 4 to 9.
    case ContentChange::Written: writeAll(kept.fd, kept.newestBytes, change.offset); break;
    // The negation before the void cast quiets the unused-result warning that a plain cast may
    // leave.
    case ContentChange::Cut: (void)!::ftruncate(kept.fd, change.offset); break;
    case ContentChange::Allocated:
      (void)!::fallocate(kept.fd, change.mode, change.offset, static_cast<off_t>(change.count));
      break;
  }
}

}  // namespace

void keepDurableContent(int fd) {
  const std::optional<FileIdentity> file = identityOfFd(fd, false);
  if (!file || keptFile(*file) != nullptr) return;
  KeptFile kept;
  kept.file = *file;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Reopening through proc gives an open file of its own: readable and writable whatever the mode
  // of fd, free of its O_APPEND, which would make pwrite ignore offsets, and usable even if the
  // file has no name.
  kept.fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (kept.fd < 0) cannotModel("the lost-unsynced model: reopen");
  struct stat info;
  if (::fstat(kept.fd, &info) != 0) cannotModel("the lost-unsynced model: fstat");
  kept.durable = readAll(kept.fd, 0, static_cast<size_t>(info.st_size));
  files.push_back(std::move(kept));
}

void noteContentChange(int fd, const ContentChange& change) {
  if (hostCallPlan.loss != Loss::AllButNewest) return;
  const std::optional<FileIdentity> file = identityOfFd(fd, false);
  KeptFile* kept = file ? keptFile(*file) : nullptr;
  if (kept == nullptr) return;
  kept->newest = change;
  // The caller's buffer may be gone by the time of the crash, so the pointer is dropped and the
  // bytes are copied below.
  kept->newest->bytes = nullptr;
  kept->newestBytes.clear();
  if (change.kind != ContentChange::Written) return;
  if (change.bytes != nullptr)
    kept->newestBytes.assign(static_cast<const char*>(change.bytes), change.count);
  else
    kept->newestBytes = readAll(kept->fd, change.offset, change.count);
}

void keepDurableEntries(const char* path) {
  const std::string directory = directoryOf(path);
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  const FileIdentity id = identityOf(info);
  // Compared by device and inode, so two spellings of one directory share a record.
  for (const KeptDirectory& kept : directories)
    if (kept.directory == id) return;
  KeptDirectory kept{id, directory, entriesOf(directory)};
  for (const KeptDirectory::Entry& entry : kept.durable) {
    const std::string pin = pinOf(directory, entry.inode);
    // EEXIST is expected when two entries are hard links to one inode, as the first has already
    // made the pin.
    if (::link((directory + "/" + entry.name).c_str(), pin.c_str()) != 0 && errno != EEXIST)
      cannotModel("the lost-unsynced model: link");
  }
  directories.push_back(std::move(kept));
}

void noteFileSynced(int fd) {
  const std::optional<FileIdentity> file = identityOfFd(fd, false);
  if (!file) return;
  // The predicate also closes the descriptor, which is sound because erase_if calls it once per
  // element.
  std::erase_if(files, [&file](const KeptFile& kept) {
    if (kept.file != *file) return false;
    ::close(kept.fd);
    return true;
  });
}

void noteDirectorySynced(int fd) {
  const std::optional<FileIdentity> directory = identityOfFd(fd, true);
  if (!directory) return;
  std::erase_if(directories, [&directory](const KeptDirectory& kept) {
    if (kept.directory != *directory) return false;
    removePins(kept);
    return true;
  });
}

// Contents go first, through the kept descriptors, so a file whose name was removed is restored as
// well; restoreEntries then links the name back to that same inode.
void loseUnsyncedChanges() {
  for (const KeptFile& kept : files) {
    restoreContent(kept);
    ::close(kept.fd);
  }
  for (const KeptDirectory& kept : directories) restoreEntries(kept);
  files.clear();
  directories.clear();
}

}  // namespace services
