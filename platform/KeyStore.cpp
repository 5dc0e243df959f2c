// CKeyStore: keys as folders, typed values as files written by rename.
#include "platform/KeyStore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>

#include "platform/FileIo.h"
#include "platform/Paths.h"
#include "platform/TextFile.h"
#include "platform/WholeNumber.h"

namespace Platform {
namespace {

// Suffix of value files. '.' is always percent-encoded, so a key's folder name never contains one,
// and Enum tells keys from values by it.
constexpr const char* kValueSuffix = ".val";
// Longest encoded component or value file name accepted, the usual per-name limit of Linux file
// systems.
constexpr size_t kMaxFileName = 255;

// Bytes that stay as they are in stored names; every other byte (including '.', '/', '%' and '\')
// becomes %XX, so an encoded name never holds '.' or '/'.
bool KeepsItsByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == ' ';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is never written, so it is not accepted either
}

// Splits a key path on '\'; nullopt when a component is empty or its file name would be too long.
std::optional<std::vector<std::string>> SplitKey(std::string_view key) {
  // An empty key gives no parts, which names the store's root. Example: "A\B" gives "A" and "B",
  // while "A\\B" or "A\" has an empty part and gives nullopt.
  std::vector<std::string> parts;
  if (key.empty()) return parts;
  size_t start = 0;
  while (true) {
    const size_t end = key.find('\\', start);
    const std::string_view part = key.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    std::string encoded = EncodeStoreName(part);
    // The bound applies after encoding: 100 bytes that all need encoding become 300 and are
    // refused.
    if (encoded.size() > kMaxFileName) return std::nullopt;
    parts.push_back(std::move(encoded));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

Result Invalid(std::string_view what) {
  return Result::FromErrno(EINVAL, "key store: invalid name \"" + std::string(what) + "\"");
}

bool IsPrivateDir(const std::string& dir) {
  struct stat st{};
  // Private means no group or other permission bits at all; a folder that cannot be read counts as
  // not private.
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) == 0;
}

// Makes one folder with an exact mode (the umask does not apply); an existing one is kept, and made
// private when asked.
Result MakeDir(const std::string& dir, bool makePrivate) {
  const mode_t mode = makePrivate ? 0700 : 0755;
  // mkdir's mode is reduced by the umask, so chmod sets it exactly on a new folder.
  if (::mkdir(dir.c_str(), mode) == 0) {
    if (::chmod(dir.c_str(), mode) != 0) return Result::FromErrno(errno, "chmod " + dir);
    return Result::Ok();
  }
  if (errno != EEXIST) return Result::FromErrno(errno, "mkdir " + dir);
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return Result::FromErrno(errno, "stat " + dir);
  // Something other than a folder at that path is refused with ENOTDIR.
  if (!S_ISDIR(st.st_mode)) return Result::FromErrno(ENOTDIR, dir);
  // An existing folder is only ever made more private, never opened up.
  if (makePrivate && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return Result::FromErrno(errno, "chmod " + dir);
  }
  return Result::Ok();
}

void SyncDir(const std::string& dir) {
  // fsync on the folder makes a rename, creation or unlink in it durable; failures are ignored.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Everything before the last '/': the folder that holds the file.
std::string DirOf(const std::string& file) { return file.substr(0, file.rfind('/')); }

// Writes bytes to a temporary file beside the target, syncs it and renames it into place.
Result AtomicWrite(const std::string& file, std::string_view bytes, mode_t mode) {
  const std::string dir = DirOf(file);
  // The ".tmp-" prefix lets RemoveTemporariesIn find a leftover temporary; mkostemp replaces the
  // six X with a unique suffix.
  std::string temp = dir + "/.tmp-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Result::FromErrno(errno, "create temporary in " + dir);
  Result result;
  // Written, given its mode and synced before the rename, so the target never appears with partial
  // contents or the wrong mode.
  if (const Result written = WriteAll(fd, bytes); !written) {
    result = Result::FromErrno(written.error(), "write " + temp);
  } else if (::fchmod(fd, mode) != 0) {
    result = Result::FromErrno(errno, "chmod " + temp);
  } else if (::fsync(fd) != 0) {
    result = Result::FromErrno(errno, "sync " + temp);
  }
  ::close(fd);
  // rename replaces the target in one step: a reader sees either the old value or the new one.
  if (result.ok() && ::rename(temp.c_str(), file.c_str()) != 0) {
    result = Result::FromErrno(errno, "rename to " + file);
  }
  if (!result.ok()) {
    ::unlink(temp.c_str());
    return result;
  }
  // The folder is synced so that the rename itself survives a crash.
  SyncDir(dir);
  return result;
}

// Reads a regular file. Anything else (FIFO, device node, socket, symlink) is refused before it is
// opened, and the open itself never blocks nor follows a link, should the entry be swapped between.
std::optional<std::string> ReadFile(const std::string& file) {
  struct stat entry{};
  // lstat refuses links and non-regular entries before any open. O_NONBLOCK keeps a FIFO swapped
  // in meanwhile from blocking the open, and O_NOFOLLOW refuses a link.
  if (::lstat(file.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  // fstat re-checks what was actually opened, and a file larger than the value bound is refused
  // without being read.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= CKeyStore::kMaxValueBytes) {
    std::string data;
    char buf[8192];
    bool ok = true;
    while (true) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      data.append(buf, static_cast<size_t>(n));
      // A file that grows past the bound while it is read is refused too.
      if (data.size() > CKeyStore::kMaxValueBytes) {
        ok = false;
        break;
      }
    }
    if (ok) out = std::move(data);
  }
  ::close(fd);
  return out;
}

// Prefixes of what is not (or no longer) a key or value: a value being written, a key being made,
// a key being removed. No key or value name can begin with '.': it is always encoded.
constexpr std::string_view kTempValuePrefix = ".tmp-";
constexpr std::string_view kNewKeyPrefix = ".new-";
constexpr std::string_view kDeletedKeyPrefix = ".del-";

bool IsTemporaryName(std::string_view name) {
  return name.starts_with(kTempValuePrefix) || name.starts_with(kNewKeyPrefix) ||
         name.starts_with(kDeletedKeyPrefix);
}

// A path in dir, prefix followed by six letters or digits, that names nothing at the moment. The
// caller holds the store's lock, and only this process writes the store, so it stays free until
// used.
std::string FreshPath(const std::string& dir, std::string_view prefix) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // The counter makes two calls within one clock tick produce different seeds.
  static std::atomic<uint64_t> counter{0};
  for (;;) {
    // The seed mixes the clock, the process id and the counter; only its base-62 digits below are
    // used.
    uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (static_cast<uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string path = dir + "/" + std::string(prefix);
    for (int i = 0; i < 6; ++i) {
      // Each of the six rounds takes one base-62 digit; kDigits holds exactly 62 letters and
      // digits.
      path.push_back(kDigits[seed % 62]);
      seed /= 62;
    }
    struct stat st{};
    // Loops until lstat reports ENOENT. Any other lstat failure also counts as taken and tries
    // another name.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
  }
}

// A type line, then the body. Example: dword 42 gives "dword\n42"; multi_sz {"a","b"} gives
// "multi_sz\na\0b\0"; an empty list gives "multi_sz\n".
std::string Serialise(const CKeyStore::Value& value) {
  switch (value.type) {
    case CKeyStore::Type::Dword:
      return "dword\n" + std::to_string(value.dword);
    case CKeyStore::Type::Sz:
      return "sz\n" + value.text;
    case CKeyStore::Type::MultiSz: {
      std::string out = "multi_sz\n";
      for (const auto& s : value.texts) {
        out += s;
        out.push_back('\0');
      }
      return out;
    }
  }
  return {};
}

// A multi_sz string holding a NUL cannot be written: it would read back as two.
bool HoldsNul(const CKeyStore::Value& value) {
  if (value.type != CKeyStore::Type::MultiSz) return false;
  return std::any_of(value.texts.begin(), value.texts.end(),
                     [](const std::string& s) { return s.find('\0') != std::string::npos; });
}

std::optional<CKeyStore::Value> Parse(std::string_view data) {
  const size_t eol = data.find('\n');
  // Data with no type line is not a value.
  if (eol == std::string_view::npos) return std::nullopt;
  const std::string_view type = data.substr(0, eol);
  const std::string_view body = data.substr(eol + 1);
  CKeyStore::Value value;
  if (type == "dword") {
    std::string_view digits = body;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' ')) digits.remove_suffix(1);
    const std::optional<uint32_t> number = WholeNumber<uint32_t>(digits);
    if (!number) return std::nullopt;
    value.type = CKeyStore::Type::Dword;
    value.dword = *number;
  } else if (type == "sz") {
    value.type = CKeyStore::Type::Sz;
    value.text = std::string(body);
  } else if (type == "multi_sz") {
    // Every string is written with a closing NUL, so a body not ending in one is refused; an empty
    // body is an empty list.
    if (!body.empty() && body.back() != '\0') return std::nullopt;
    value.type = CKeyStore::Type::MultiSz;
    size_t start = 0;
    while (start < body.size()) {
      const size_t nul = body.find('\0', start);
      // Example: the body "a\0\0" gives the two strings "a" and "".
      value.texts.emplace_back(body.substr(start, nul - start));
      start = nul + 1;
    }
  } else {
    return std::nullopt;
  }
  return value;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

Result RemoveTree(const std::string& path) {
  struct stat st{};
  // lstat, so a link is removed itself and never followed into its target.
  if (::lstat(path.c_str(), &st) != 0) return Result::FromErrno(errno, "stat " + path);
  if (S_ISDIR(st.st_mode)) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return Result::FromErrno(errno, "open " + path);
    // Names are collected and the handle is closed before anything is removed, so the folder is
    // not changed while it is read and only one handle is open at a time.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
      Result r = RemoveTree(path + "/" + name);
      // Stops at the first failure, leaving the rest of the tree in place.
      if (!r.ok()) return r;
    }
    if (::rmdir(path.c_str()) != 0) return Result::FromErrno(errno, "remove " + path);
    return Result::Ok();
  }
  if (::unlink(path.c_str()) != 0) return Result::FromErrno(errno, "remove " + path);
  return Result::Ok();
}

// Removes the temporaries directly inside one folder; how many.
size_t RemoveTemporariesIn(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle)) {
    // Only temporaries directly in this folder are found; a ".new-" or ".del-" folder is removed
    // with all it holds.
    if (IsTemporaryName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  ::closedir(handle);
  size_t removed = 0;
  for (const auto& name : names) {
    if (RemoveTree(dir + "/" + name).ok()) ++removed;
  }
  // The folder is synced only when something was removed.
  if (removed > 0) SyncDir(dir);
  return removed;
}

}  // namespace

// Example: "a.b" becomes "a%2Eb" and "%" becomes "%25"; hex digits are always upper case.
std::string EncodeStoreName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeepsItsByte(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> DecodeStoreName(std::string_view encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(encoded[i]);
    if (c == '%') {
      // A '%' needs two more characters: "%4" at the end of a name is refused.
      if (i + 2 >= encoded.size()) return std::nullopt;
      const int hi = HexDigit(encoded[i + 1]);
      const int lo = HexDigit(encoded[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      const auto byte = static_cast<unsigned char>(hi * 16 + lo);
      // Each name has exactly one encoding, so only text that re-encodes to itself decodes.
      if (KeepsItsByte(byte)) return std::nullopt;  // never written that way: not ours
      out.push_back(static_cast<char>(byte));
      i += 2;
    } else if (KeepsItsByte(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      // A raw byte that would have been encoded (such as '.') means the entry was not written by
      // this store.
      return std::nullopt;
    }
  }
  return out;
}

// One store per root path string, so all callers of that root share one mutex_. The weak_ptr lets
// the store die with its last user; a later Open then makes a new one. Two spellings of the same
// folder ("/a" and "/a/") get separate stores.
std::shared_ptr<CKeyStore> CKeyStore::Open(const std::string& rootDir) {
  static std::mutex registryMutex;
  static std::map<std::string, std::weak_ptr<CKeyStore>> stores;  // guarded by registryMutex
  std::lock_guard<std::mutex> lock(registryMutex);
  // operator[] adds an empty slot for a new root; slots are never erased, only reused.
  auto& slot = stores[rootDir];
  std::shared_ptr<CKeyStore> store = slot.lock();
  if (!store) {
    store = std::make_shared<CKeyStore>(rootDir);
    slot = store;
  }
  return store;
}

CKeyStore::CKeyStore(std::string rootDir) : root_(std::move(rootDir)) {}

// The root folder joined with each encoded component; nullopt for a key SplitKey refuses.
std::optional<std::string> CKeyStore::KeyDir(std::string_view key) const {
  const auto parts = SplitKey(key);
  if (!parts) return std::nullopt;
  std::string dir = root_;
  for (const auto& part : *parts) dir += "/" + part;
  return dir;
}

std::optional<std::string> CKeyStore::ValueFile(std::string_view key, std::string_view name) const {
  auto dir = KeyDir(key);
  if (!dir) return std::nullopt;
  // The value's file name is its encoded name plus ".val", and the length bound applies to that
  // whole name.
  std::string file = EncodeStoreName(name) + kValueSuffix;
  if (file.size() > kMaxFileName) return std::nullopt;
  return *dir + "/" + file;
}

Result CKeyStore::CreateKey(std::string_view key, Privacy privacy) {
  const auto parts = SplitKey(key);
  // An invalid key is refused before the lock is taken or anything on disk is touched.
  if (!parts) return Invalid(key);
  std::lock_guard<std::mutex> lock(mutex_);
  Result r = MakeFolders(root_, 0755);
  if (!r.ok()) return r;
  // An empty key names the root itself; asked private, the root is made private.
  if (parts->empty() && privacy == Privacy::Private) return MakeDir(root_, true);
  std::string dir = root_;
  bool parentPrivate = IsPrivateDir(root_);
  for (size_t i = 0; i < parts->size(); ++i) {
    dir += "/" + (*parts)[i];
    const bool last = i + 1 == parts->size();
    // Once a folder on the way is private, every folder below it is made private; only the last
    // component takes the requested privacy. Example: root public and "A\B" private make A public
    // and B private.
    r = MakeDir(dir, parentPrivate || (last && privacy == Privacy::Private));
    if (!r.ok()) return r;
    // Re-read from disk, since an existing folder keeps its own mode and may already be private.
    parentPrivate = IsPrivateDir(dir);
  }
  return Result::Ok();
}

bool CKeyStore::KeyExists(std::string_view key) {
  const auto dir = KeyDir(key);
  if (!dir) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st{};
  return ::stat(dir->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result CKeyStore::DeleteKey(std::string_view key, const StepHook& step) {
  const auto dir = KeyDir(key);
  // The empty key, the root itself, cannot be deleted.
  if (!dir || key.empty()) return Invalid(key);
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st{};
  // lstat, so a link where the key's folder should be is refused with ENOTDIR and not followed.
  if (::lstat(dir->c_str(), &st) != 0) return Result::FromErrno(errno, "key " + std::string(key));
  if (!S_ISDIR(st.st_mode)) return Result::FromErrno(ENOTDIR, "key " + std::string(key));
  // Renamed aside under a name no key can have: no inode or block is needed, so a full file
  // system still lets a key go. From then on the key is gone; removing its folder may fail.
  const std::string parent = DirOf(*dir);
  const std::string aside = FreshPath(parent, kDeletedKeyPrefix);
  if (::rename(dir->c_str(), aside.c_str()) != 0) return Result::FromErrno(errno, "delete " + *dir);
  SyncDir(parent);
  // The caller's hook runs after each stage: after the key is gone from view, and after its tree
  // is removed.
  if (step) step();
  (void)RemoveTree(aside);  // what stays is removed at the next start
  if (step) step();
  return Result::Ok();
}

Result CKeyStore::CreateKeyWith(std::string_view key,
                                const std::vector<std::pair<std::string, Value>>& values,
                                const StepHook& step) {
  const auto dir = KeyDir(key);
  // The empty key (the root) already exists and is refused.
  if (!dir || key.empty()) return Invalid(key);
  std::vector<std::pair<std::string, std::string>> files;  // file name, contents
  for (const auto& [name, value] : values) {
    const auto file = ValueFile(key, name);
    // Every name and value is checked and serialised before the lock is taken, so a bad entry
    // fails with nothing made.
    if (!file || HoldsNul(value)) return Invalid(name);
    // The bare file name, cut from the full path after the key folder and its '/'.
    files.emplace_back(file->substr(dir->size() + 1), Serialise(value));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string parent = DirOf(*dir);
  struct stat st{};
  // The parent key must already exist; unlike CreateKey, no folders are made on the way.
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Result::FromErrno(ENOENT, "key \"" + std::string(key) + "\": its parent");
  }
  // Anything at the key's path, even a non-folder, makes this fail with EEXIST.
  if (::lstat(dir->c_str(), &st) == 0) return Result::FromErrno(EEXIST, "key \"" + std::string(key) + "\"");
  // The new key and its value files take the parent's privacy: 0700 and 0600, or 0755 and 0644.
  const bool makePrivate = IsPrivateDir(parent);
  // Filled under a ".new-" name, so the key never shows up half filled; a leftover is cleared by
  // RemoveTemporaries.
  std::string staging = parent + "/" + std::string(kNewKeyPrefix) + "XXXXXX";
  if (::mkdtemp(staging.data()) == nullptr) return Result::FromErrno(errno, "create key in " + parent);
  Result result;
  if (::chmod(staging.c_str(), makePrivate ? 0700 : 0755) != 0) result = Result::FromErrno(errno, "chmod " + staging);
  if (result.ok() && step) step();
  for (size_t i = 0; result.ok() && i < files.size(); ++i) {
    result = AtomicWrite(staging + "/" + files[i].first, files[i].second, makePrivate ? 0600 : 0644);
    if (result.ok() && step) step();
  }
  // The one rename makes the key appear with all its values at once.
  if (result.ok() && ::rename(staging.c_str(), dir->c_str()) != 0) {
    result = Result::FromErrno(errno, "rename to " + *dir);
  }
  if (!result.ok()) {
    (void)RemoveTree(staging);
    return result;
  }
  SyncDir(parent);
  if (step) step();
  return result;
}

std::optional<std::vector<std::string>> CKeyStore::Enum(std::string_view key, bool keys,
                                                        int* error) {
  // Reports the errno when the caller asked for it, then yields an empty result.
  const auto fail = [error](int err) {
    if (error != nullptr) *error = err;
    return std::nullopt;
  };
  const auto dir = KeyDir(key);
  if (!dir) return fail(EINVAL);
  std::lock_guard<std::mutex> lock(mutex_);
  DIR* handle = ::opendir(dir->c_str());
  if (handle == nullptr) return fail(errno);
  std::vector<std::string> names;
  for (;;) {
    // errno is cleared so that the end of the folder (null with errno 0) is told apart from a read
    // error.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) {
      const int err = errno;
      if (err == 0) break;
      ::closedir(handle);
      return fail(err);
    }
    std::string_view name = entry->d_name;
    if (keys) {
      if (name.find('.') != std::string_view::npos) continue;  // values, temporaries, "." and ".."
      struct stat st{};
      const std::string path = *dir + "/" + std::string(name);
      // lstat, so a link to a folder is not listed as a key.
      if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    } else {
      if (!EndsWith(name, kValueSuffix)) continue;
      name.remove_suffix(std::string_view(kValueSuffix).size());
    }
    // Entries whose names do not decode are skipped.
    if (auto decoded = DecodeStoreName(name)) names.push_back(std::move(*decoded));
  }
  ::closedir(handle);
  // Sorted by the decoded names' bytes.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<std::string>> CKeyStore::EnumKeys(std::string_view key) {
  return Enum(key, true, nullptr);
}

Result CKeyStore::ListKeys(std::string_view key, std::vector<std::string>& names) {
  int error = 0;
  auto listed = Enum(key, true, &error);
  if (!listed) {
    const auto dir = KeyDir(key);
    // For an invalid key KeyDir gives nothing, so the message names the raw key and the error is
    // EINVAL.
    return Result::FromErrno(error,
                             "folder " + dir.value_or(std::string(key)) + " cannot be listed");
  }
  names = std::move(*listed);
  return Result::Ok();
}

std::optional<std::vector<std::string>> CKeyStore::EnumValues(std::string_view key) {
  return Enum(key, false, nullptr);
}

Result CKeyStore::SetValue(std::string_view key, std::string_view name, const Value& value) {
  const auto file = ValueFile(key, name);
  if (!file || HoldsNul(value)) return Invalid(name);
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string dir = DirOf(*file);
  struct stat st{};
  // The key's folder must already exist; setting a value never creates keys.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Result::FromErrno(ENOENT, "key \"" + std::string(key) + "\"");
  }
  // The value file follows the key folder's privacy: 0600 in a private folder, 0644 otherwise.
  const mode_t mode = (st.st_mode & 077) == 0 ? 0600 : 0644;
  return AtomicWrite(*file, Serialise(value), mode);
}

Result CKeyStore::SetDword(std::string_view key, std::string_view name, uint32_t value) {
  Value v;
  v.type = Type::Dword;
  v.dword = value;
  return SetValue(key, name, v);
}

Result CKeyStore::SetString(std::string_view key, std::string_view name, std::string_view value) {
  Value v;
  v.type = Type::Sz;
  v.text = std::string(value);
  return SetValue(key, name, v);
}

Result CKeyStore::SetMultiString(std::string_view key, std::string_view name,
                                 const std::vector<std::string>& value) {
  Value v;
  v.type = Type::MultiSz;
  v.texts = value;
  return SetValue(key, name, v);
}

std::optional<CKeyStore::Value> CKeyStore::GetValue(std::string_view key, std::string_view name) {
  const auto file = ValueFile(key, name);
  if (!file) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  // A missing file, a non-regular entry, an oversized file and unparsable contents all give
  // nullopt alike.
  const auto data = ReadFile(*file);
  if (!data) return std::nullopt;
  return Parse(*data);
}

std::optional<uint32_t> CKeyStore::GetDword(std::string_view key, std::string_view name) {
  auto v = GetValue(key, name);
  // A value stored with another type reads as missing.
  if (!v || v->type != Type::Dword) return std::nullopt;
  return v->dword;
}

std::optional<std::string> CKeyStore::GetString(std::string_view key, std::string_view name) {
  auto v = GetValue(key, name);
  if (!v || v->type != Type::Sz) return std::nullopt;
  return std::move(v->text);
}

std::optional<std::vector<std::string>> CKeyStore::GetMultiString(std::string_view key,
                                                                  std::string_view name) {
  auto v = GetValue(key, name);
  if (!v || v->type != Type::MultiSz) return std::nullopt;
  return std::move(v->texts);
}

Result CKeyStore::DeleteValue(std::string_view key, std::string_view name) {
  const auto file = ValueFile(key, name);
  if (!file) return Invalid(name);
  std::lock_guard<std::mutex> lock(mutex_);
  // Removing a value that is not there fails with ENOENT.
  if (::unlink(file->c_str()) != 0) return Result::FromErrno(errno, "value \"" + std::string(name) + "\"");
  SyncDir(DirOf(*file));
  return Result::Ok();
}

CKeyStore::Entry CKeyStore::ValueEntry(std::string_view key, std::string_view name) {
  const auto file = ValueFile(key, name);
  if (!file) return Entry::Missing;
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st{};
  // lstat, so a link in a value's place is reported as Other, not followed.
  if (::lstat(file->c_str(), &st) != 0) return Entry::Missing;
  return S_ISREG(st.st_mode) ? Entry::Regular : Entry::Other;
}

std::vector<std::string> CKeyStore::EnumForeignKeys(std::string_view key) {
  std::vector<std::string> names;
  const auto dir = KeyDir(key);
  if (!dir) return names;
  std::lock_guard<std::mutex> lock(mutex_);
  DIR* handle = ::opendir(dir->c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    // As in Enum, names with '.' (values, temporaries, "." and "..") are not key names.
    if (name.find('.') != std::string_view::npos) continue;
    struct stat st{};
    const std::string path = *dir + "/" + std::string(name);
    // Only entries with a key-like name that are not folders (files, links and the like) are
    // foreign; real keys are skipped.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (auto decoded = DecodeStoreName(name)) names.push_back(std::move(*decoded));
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

size_t CKeyStore::RemoveTemporaries(std::string_view key) {
  const auto dir = KeyDir(key);
  if (!dir) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // Temporaries in the key's own folder and in its direct subkeys, one level down only.
  size_t removed = RemoveTemporariesIn(*dir);
  DIR* handle = ::opendir(dir->c_str());
  if (handle == nullptr) return removed;
  std::vector<std::string> subkeys;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name.find('.') != std::string_view::npos) continue;
    struct stat st{};
    const std::string path = *dir + "/" + std::string(name);
    // lstat, so a link to a folder is not treated as a subkey.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subkeys.push_back(path);
  }
  ::closedir(handle);
  for (const auto& subkey : subkeys) removed += RemoveTemporariesIn(subkey);
  return removed;
}

bool CKeyStore::KeyIsEmpty(std::string_view key) {
  const auto dir = KeyDir(key);
  if (!dir) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  DIR* handle = ::opendir(dir->c_str());
  if (handle == nullptr) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    // Any entry makes the key non-empty, temporaries and foreign entries included; a folder that
    // cannot be opened also gives false.
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(handle);
  return empty;
}

// The shared store of the service folder, or of the user folder below, as named by Paths.
std::shared_ptr<CKeyStore> ServiceKeyStore() { return CKeyStore::Open(ServiceStoreDir()); }
std::shared_ptr<CKeyStore> UserKeyStore() { return CKeyStore::Open(UserStoreDir()); }

}  // namespace Platform
