#pragma once
// Scratch file systems for the rotation's tests, where the tests run as
// root: an ext4 file system in an image file on a loop device (the image in
// memory, /dev/shm, so that its fsyncs cost little; or where the caller
// says), and a small tmpfs. mounted() tells whether it is there; the
// destructor unmounts it and removes the image.

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class ScratchDisk {
 public:
  // An ext4 image of `megabytes` under `imageDirectory`, mounted on `path`.
  static ScratchDisk ext4(const std::filesystem::path& path, int megabytes,
                          const std::filesystem::path& imageDirectory = "/dev/shm") {
    ScratchDisk disk(path);
    if (geteuid() != 0) return disk;
    disk.image = (imageDirectory / ("quenfor-" + std::to_string(getpid()) + "-" + path.filename().string() + ".img")).string();
    const std::string make = "truncate -s " + std::to_string(megabytes) + "M '" + disk.image +
                             "' && mkfs.ext4 -q -F '" + disk.image + "' >/dev/null 2>&1 && mount -o loop '" +
                             disk.image + "' '" + path.string() + "' 2>/dev/null";
    disk.ok = std::system(make.c_str()) == 0;
    return disk;
  }
  // The image file `image` (made by the caller; removed with the disk),
  // mounted on `path`.
  static ScratchDisk mountImage(const std::filesystem::path& path, const std::string& image) {
    ScratchDisk disk(path);
    disk.image = image;
    disk.ok = geteuid() == 0 &&
              std::system(("mount -o loop '" + image + "' '" + path.string() + "' 2>/dev/null").c_str()) == 0;
    return disk;
  }
  // A tmpfs of `kibibytes` on `path`.
  static ScratchDisk tmpfs(const std::filesystem::path& path, int kibibytes) {
    ScratchDisk disk(path);
    const std::string options = "size=" + std::to_string(kibibytes) + "k";
    disk.ok = geteuid() == 0 && ::mount("quenfor-test", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return disk;
  }
  ScratchDisk(ScratchDisk&& other) noexcept : path(other.path), image(other.image), ok(other.ok) {
    other.ok = false;
    other.image.clear();
  }
  ~ScratchDisk() {
    if (ok) ::umount2(path.c_str(), 0) == 0 || ::umount2(path.c_str(), MNT_DETACH);
    if (!image.empty()) std::filesystem::remove(image);
  }
  bool mounted() const { return ok; }
  const std::string& imageFile() const { return image; }

 private:
  explicit ScratchDisk(const std::filesystem::path& path) : path(path) { std::filesystem::create_directories(path); }
  std::filesystem::path path;
  std::string image;
  bool ok = false;
};
