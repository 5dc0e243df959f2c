// CKeyStore: a tree of keys holding typed values, kept as folders and files (the programs' registry).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Result.h"

namespace Platform {

// On disk a key is a folder and a value is a file "<name>.val" holding its type line ("dword",
// "sz" or "multi_sz") and its data: a dword as decimal text, an sz as its bytes, a multi_sz as each
// string followed by a NUL. Names are case-sensitive and percent-encoded in file names: only
// letters, digits, '-', '_' and blanks stay as they are, so '/', '.', '..', '\' and non-ASCII
// bytes cannot escape or alias anything. Every write goes to a temporary file that is renamed into
// place, so a reader (in any process) sees the old value or the new one, never part of one, even
// when the writer is killed mid-write.
//
// A key path names keys from the store's root, separated by '\' ("Config\{uuid}"); "" is the root
// itself. Key names are not empty; value names may be (the key's default value).
//
// Permissions: folders are 0755 and values 0644, except in a private key (made with
// Privacy::Private, and every key below one): folder 0700, values 0600.
//
// One lock per store: Open gives every caller of the same root folder the same object, whose mutex
// serialises this process's operations on it. Enumerations are snapshots, sorted by name (bytes).
class CKeyStore {
 public:
  enum class Type { Dword, Sz, MultiSz };
  enum class Privacy { Inherit, Private };
  // Called after each change that an operation of several steps makes on disk, under the store's
  // lock; a seam through which tests stop the process between two steps.
  using StepHook = std::function<void()>;

  struct Value {
    Type type = Type::Sz;
    uint32_t dword = 0;               // Type::Dword
    std::string text;                 // Type::Sz
    std::vector<std::string> texts;   // Type::MultiSz
  };

  // The store rooted at a folder (created on the first CreateKey). Any thread.
  static std::shared_ptr<CKeyStore> Open(const std::string& rootDir);

  explicit CKeyStore(std::string rootDir);
  CKeyStore(const CKeyStore&) = delete;
  CKeyStore& operator=(const CKeyStore&) = delete;

  const std::string& RootDir() const { return root_; }

  // Creates a key and every missing key above it (the root included); an existing key is left as
  // it is, except that Privacy::Private makes it private. Fails on an invalid path.
  Result CreateKey(std::string_view key, Privacy privacy = Privacy::Inherit);
  bool KeyExists(std::string_view key);
  // Removes a key with everything below it; other processes see it whole or gone. It takes no new
  // space: the key's folder is renamed aside within its parent (the moment it is gone), then
  // removed; what a kill leaves aside goes with RemoveTemporaries. The root cannot be deleted. A
  // missing key is an error (ENOENT). Steps: moved aside, removed.
  Result DeleteKey(std::string_view key, const StepHook& step = {});
  // Makes a key that does not exist yet, holding these values from the moment it appears: it is
  // built under a temporary name in its parent and renamed into place, so other processes, and
  // the store after a kill, see all of it or none. The parent must exist (ENOENT); an existing key
  // is an error (EEXIST). On failure nothing is left. Steps: folder made, each value written,
  // renamed into place.
  Result CreateKeyWith(std::string_view key, const std::vector<std::pair<std::string, Value>>& values,
                       const StepHook& step = {});

  // Names of the subkeys or values of a key, sorted; nullopt when the key does not exist. Entries
  // that are not well-formed (foreign files, temporaries of a killed writer) are left out.
  std::optional<std::vector<std::string>> EnumKeys(std::string_view key);
  std::optional<std::vector<std::string>> EnumValues(std::string_view key);
  // EnumKeys that says why a key cannot be listed: its errno (ENOENT when it does not exist,
  // EACCES, EMFILE, ENOTDIR...) in the failure; names is left as it was then.
  Result ListKeys(std::string_view key, std::vector<std::string>& names);

  // Writes a value into an existing key (ENOENT when the key is missing). A multi_sz string must
  // not hold a NUL (EINVAL).
  Result SetValue(std::string_view key, std::string_view name, const Value& value);
  Result SetDword(std::string_view key, std::string_view name, uint32_t value);
  Result SetString(std::string_view key, std::string_view name, std::string_view value);
  Result SetMultiString(std::string_view key, std::string_view name,
                        const std::vector<std::string>& value);

  // The value; nullopt when the key or value is missing, unreadable or malformed, or (typed
  // getters) of another type.
  std::optional<Value> GetValue(std::string_view key, std::string_view name);
  std::optional<uint32_t> GetDword(std::string_view key, std::string_view name);
  std::optional<std::string> GetString(std::string_view key, std::string_view name);
  std::optional<std::vector<std::string>> GetMultiString(std::string_view key,
                                                         std::string_view name);

  // Removes one value; ENOENT when it is missing.
  Result DeleteValue(std::string_view key, std::string_view name);

  // What stands where a value's file would be. Only a regular file is ever read; a FIFO, device
  // node, socket, folder or symlink there (Other) reads as missing, without blocking.
  enum class Entry { Missing, Regular, Other };
  Entry ValueEntry(std::string_view key, std::string_view name);
  // Names of the entries of a key that are named like subkeys but are no folders of their own
  // (symlinks, FIFOs, device nodes, plain files): EnumKeys leaves them out. Sorted.
  std::vector<std::string> EnumForeignKeys(std::string_view key);
  // Removes what killed writers leave behind in a key and in each of its direct subkeys:
  // temporary value files, keys half made by CreateKeyWith and half-deleted keys. Returns how many were removed. Call only while
  // no other process writes the store (the service at start).
  size_t RemoveTemporaries(std::string_view key);
  // True when the key's folder holds nothing at all (no values, subkeys or other files).
  bool KeyIsEmpty(std::string_view key);

  // The largest value file read back; larger files read as missing.
  static constexpr size_t kMaxValueBytes = 16u << 20;

 private:
  std::optional<std::string> KeyDir(std::string_view key) const;
  std::optional<std::string> ValueFile(std::string_view key, std::string_view name) const;
  // error (when not null) receives the errno when the key cannot be listed.
  std::optional<std::vector<std::string>> Enum(std::string_view key, bool keys, int* error);

  const std::string root_;
  std::mutex mutex_;  // serialises every file operation of this process on the store
};

// The service's key store (Platform::ServiceStoreDir()); the object follows the environment at
// each call, so tests may point PVX_STATE_DIR elsewhere between calls.
std::shared_ptr<CKeyStore> ServiceKeyStore();
// The running user's key store (Platform::UserStoreDir()), followed the same way.
std::shared_ptr<CKeyStore> UserKeyStore();

// Percent-encoding of key and value names into file names, and back (nullopt when the text is not
// an encoding this store writes). Exposed for tests and tools.
std::string EncodeStoreName(std::string_view name);
std::optional<std::string> DecodeStoreName(std::string_view encoded);

}  // namespace Platform
