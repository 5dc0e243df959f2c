// CConnectionStore: the stored connections, one key per connection below "Config" of the service
// key store, each holding its ADD message.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connections/ConnectionName.h"
#include "connections/ConnectionSettings.h"
#include "platform/KeyStore.h"
#include "platform/Result.h"

// Key "Config\<name>" holds the multi_sz value "settings": the lines of the connection's ADD
// message (white space trimmed at both ends). A name that cannot be a key name by itself (it holds
// '\', its encoded file name would pass 255 bytes, or it begins with the mark of such keys) is kept
// under "Config\<mark><uuid>", the SHA-1 name UUID of the name, whose sz value "name" holds the
// name itself; stores written before keep loading as they are. "Config" and its keys are private
// (0700/0600): the messages carry scrambled passwords. Names are compared exactly. Calls are
// serialised by the key store's own lock; any thread.
//
// A new key appears with its values already in it (CKeyStore::CreateKeyWith). A rename first marks
// the old key with the sz value "renamed-to" (the new name), then makes the new key, then removes
// the old one; the new key appearing is the moment the rename happens. At the next start
// ResolveRenames finishes a marked rename whose new key exists and undoes one whose new key does
// not, so after a kill at any instant exactly one of the two keys is stored.
class CConnectionStore {
 public:
  // Connection names longer than this many UTF-16 units are not kept (Refusal), and keys of longer
  // names are not loaded.
  static constexpr size_t kMaxKeyName = kMaxConnectionNameUnits;
  // The first character of a key that holds its connection's name inside.
  static constexpr char kNamedKeyMark = '\x01';

  // renameStep, when set, is called after each change a rename makes on disk (a seam for tests).
  explicit CConnectionStore(std::shared_ptr<Platform::CKeyStore> store,
                            Platform::CKeyStore::StepHook renameStep = {});

  // Why a connection could not be stored and loaded back as it is (its name is empty or too long,
  // or a text of it cannot be written into its message); empty when it can. Checks only the
  // connection itself, never the disk.
  static std::string Refusal(EConnectionType kind, const CConnectionSettings& settings);

  // Writes the connection's key (creating it) under settings.name. Fails, with the Refusal text,
  // when the connection cannot be stored, and when the key cannot be made or the value cannot be
  // written; the key's earlier value then stays, and a key that was to be made is not there.
  Platform::Result Save(EConnectionType kind, const CConnectionSettings& settings);
  // Stores the connection under settings.name in place of the key of oldName (a different name),
  // all or nothing, also across a kill (see above); a key already stored under the new name is
  // replaced. Ok once the new key is in place; a failure leaves both keys as they were (the new
  // name's key may be gone). When the old key is not stored, the same as Save.
  Platform::Result Rename(const std::string& oldName, EConnectionType kind, const CConnectionSettings& settings);
  // Removes the connection's key with everything below it; a missing key is not an error. Needs
  // no new space on the disk.
  Platform::Result Delete(const std::string& name);
  // Whether a key is stored for the connection name.
  bool Stored(const std::string& name);
  // Whether the key of that key name (as Keys gives it) is still stored.
  bool HasKey(const std::string& keyName);
  // Removes a key by its key name (as Keys gives it); needs no new space.
  Platform::Result RemoveKey(const std::string& keyName);
  // A sorted snapshot of the key names (empty when there is no "Config").
  std::vector<std::string> Keys();
  // Keys that says why "Config" cannot be listed (its folder unreadable, no descriptor left...);
  // no "Config" is no failure (nothing is stored). keys is left as it was on failure.
  Platform::Result ListKeys(std::vector<std::string>& keys);
  // Entries of "Config" named like keys that are no folders (symlinks, FIFOs, device nodes): never
  // loaded, listed for the log.
  std::vector<std::string> ForeignKeys();
  // Removes what a killed write leaves: temporary files in the keys, and keys that hold nothing
  // else (or a named key without its name or settings). The removed keys' names as stored on disk.
  // Call at start only, before anything is written.
  std::vector<std::string> RemoveLeftovers();
  // What a kill during a rename left: each key marked "renamed-to", and what became of it. Call at
  // start, after RemoveLeftovers and before anything is loaded or written.
  struct SResolvedRename {
    std::string keyName;     // the old key
    std::string newName;     // the name it was being renamed to
    bool completed = false;  // the new key exists, so the old key was removed; else unmarked
    Platform::Result result; // how removing the key or the mark went
  };
  std::vector<SResolvedRename> ResolveRenames();

  // The key name of a connection name.
  static std::string KeyName(const std::string& name);
  // A key name as the log shows it: the mark of a key that holds its name inside is no character
  // to print, so it is shown the way the key's folder is named.
  static std::string ShownKeyName(const std::string& keyName);

  // What a key holds.
  struct SEntry {
    enum class EState {
      Missing,  // no "settings" of type multi_sz, or it is empty
      Foreign,  // "settings" is no regular file (FIFO, device node, symlink...): never read
      Broken,   // not an ADD message with a readable connection element, a "settings" file that
                // is no value of the store, or a bad named key
      Ok,
    } state = EState::Missing;
    std::string reason;  // Broken: why
    EConnectionType kind = EConnectionType::Server;
    CConnectionSettings settings;  // named after the key, or the name it holds (Ok only)
  };
  SEntry Read(const std::string& keyName);

  // Writes "settings" for a key of the older per-value layout (LegacyParser::CRegConverter); fails,
  // saying why, when there was nothing to convert or the conversion failed.
  Platform::Result ConvertOldValues(const std::string& keyName);

  // The message text stored for a connection (exposed for tests); empty when it cannot be written.
  static std::vector<std::string> MessageLines(EConnectionType kind, const CConnectionSettings& settings);

 private:
  // The values of a new key: its name when it is a named key, and its settings.
  static std::vector<std::pair<std::string, Platform::CKeyStore::Value>> KeyValues(
      const std::string& keyName, const CConnectionSettings& settings, const std::vector<std::string>& lines);
  // Fails when the named key of the name holds another name (two names with one SHA-1 key).
  Platform::Result CheckNamedKeyHolder(const std::string& keyName, const std::string& name);

  const std::shared_ptr<Platform::CKeyStore> store_;
  const Platform::CKeyStore::StepHook renameStep_;
};
