// CSecurityPlugin: reads the security text, loads and binds the plug-ins, and calls them.
#include "engine/security/SecurityPlugin.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/DescriptorDeadline.h"
#include "platform/PluginPath.h"
#include "platform/Utf.h"

namespace {

// Compares without regard to case: ORing 0x20 turns an upper-case ASCII letter into lower case, so
// "NONE" and "None" match the lower-case kNone.
bool IsNone(const std::string& text) {
  static constexpr std::string_view kNone = "none";
  return text.size() == kNone.size() &&
         std::equal(text.begin(), text.end(), kNone.begin(),
                    [](char a, char b) { return (a | 0x20) == b; });
}

// The non-empty pieces of text between ':' separators.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // The <= takes the piece after the last ':'; e.g. "a::b:" gives "a" (0-1), skips the empty piece
  // at 2, gives "b" (3-4), skips the empty end and stops at start 6.
  while (start <= text.size()) {
    const size_t end = std::min(text.find(':', start), text.size());
    if (end > start) {
      pieces.push_back(text.substr(start, end - start));
    }
    start = end + 1;
  }
  return pieces;
}

template <typename Fn>
Fn Bind(const Platform::SharedLibrary& library, const char* name) {
  return reinterpret_cast<Fn>(library.Symbol(name));
}

Platform::Result OpenPlugin(Platform::SharedLibrary& library, const std::string& name) {
  const Platform::PluginPathResult where = Platform::PluginPath(name);
  if (!where.result) {
    return where.result;
  }
  return library.Open(where.path);
}

}  // namespace

CSecurityPlugin::CSecurityPlugin() = default;

CSecurityPlugin::~CSecurityPlugin() { Unload(); }

Platform::Result CSecurityPlugin::Load(const std::string& text) {
  // Unloading first means a failed Load leaves nothing of the previous text bound.
  Unload();
  if (text.empty() || IsNone(text)) {
    return Platform::Result::Ok();
  }
  const std::vector<std::string> pieces = Pieces(text);
  // A leading ':' marks a text with no cipher part, so it may hold only one piece; "a:b:c" gives
  // three pieces against two parts and fails.
  const bool authOnly = text.front() == ':';
  const size_t parts = authOnly ? 1 : 2;
  if (pieces.size() > parts) {
    return Platform::Result::Fail("security text has more pieces than its two parts");
  }
  std::string cipher;
  std::string auth;
  if (authOnly) {
    auth = pieces.empty() ? std::string() : pieces[0];
  } else {
    // Empty pieces were dropped, so "veil.dll:" gives a cipher alone and "a::b" is read as cipher
    // a with authentication b.
    cipher = pieces.empty() ? std::string() : pieces[0];
    auth = pieces.size() > 1 ? pieces[1] : std::string();
  }
  // The description is set before loading, so after a failure it still names what was asked for.
  description_ = cipher + ":";
  if (!cipher.empty()) {
    if (Platform::Result loaded = LoadCipher(cipher); !loaded) {
      return loaded;
    }
  }
  if (auth.empty()) {
    return Platform::Result::Ok();
  }
  return LoadAuth(auth);
}

Platform::Result CSecurityPlugin::LoadCipher(const std::string& name) {
  if (Platform::Result opened = OpenPlugin(cipherLib_, name); !opened) {
    return opened;
  }
  begin_ = Bind<PvxBeginConnectionFn>(cipherLib_, PVX_EXPORT_BEGIN_CONNECTION);
  close_ = Bind<PvxCloseConnectionFn>(cipherLib_, PVX_EXPORT_CLOSE_CONNECTION);
  preSend_ = Bind<PvxPreSendDataFn>(cipherLib_, PVX_EXPORT_PRE_SEND_DATA);
  postRecv_ = Bind<PvxPostRecvDataFn>(cipherLib_, PVX_EXPORT_POST_RECV_DATA);
  // All four exports are needed; on failure the library stays open and cipherBound_ false until
  // the next Unload.
  if (begin_ == nullptr || close_ == nullptr || preSend_ == nullptr || postRecv_ == nullptr) {
    return Platform::Result::Fail("cipher plug-in " + name + " lacks one of its exports");
  }
  cipherBound_ = true;
  return Platform::Result::Ok();
}

Platform::Result CSecurityPlugin::LoadAuth(const std::string& part) {
  const size_t caret = part.find('^');
  const std::string name = part.substr(0, caret);
  description_ += name;
  // A part ending in '^' has an empty parameter and is refused, as the plug-in interface requires
  // a non-empty one.
  if (caret == std::string::npos || caret + 1 == part.size()) {
    return Platform::Result::Fail("authentication plug-in " + name + " has no parameter");
  }
  if (part.find('^', caret + 1) != std::string::npos) {
    return Platform::Result::Fail("authentication parameter holds a '^'");
  }
  if (Platform::Result opened = OpenPlugin(authLib_, name); !opened) {
    return opened;
  }
  auth_ = Bind<PvxBeginConnectionAuthFn>(authLib_, PVX_EXPORT_BEGIN_CONNECTION_AUTH);
  if (auth_ == nullptr) {
    return Platform::Result::Fail("authentication plug-in " + name + " lacks its export");
  }
  // Everything after the first '^' becomes the parameter, stored as UTF-16 so c_str() hands the
  // plug-in a NUL-terminated text.
  parameter_ = Platform::Utf8ToUtf16(std::string_view(part).substr(caret + 1));
  description_ += std::string("^") + kHiddenParameter;
  authBound_ = true;
  return Platform::Result::Ok();
}

void CSecurityPlugin::Unload() {
  cipherBound_ = false;
  authBound_ = false;
  {
    std::unique_lock<std::shared_mutex> lock(contextMutex_);
    // The call with -1 comes while the library is still open, even with context 0, which the
    // plug-in interface allows.
    if (cipherLib_.IsOpen() && close_ != nullptr) {
      close_(-1, context_);
    }
    context_ = 0;
  }
  // The libraries close only after their last call, then the pointers into them are cleared.
  cipherLib_.Close();
  authLib_.Close();
  begin_ = nullptr;
  close_ = nullptr;
  preSend_ = nullptr;
  postRecv_ = nullptr;
  auth_ = nullptr;
  std::fill(parameter_.begin(), parameter_.end(), u'\0');  // the secret does not linger
  parameter_.clear();
  description_.clear();
}

bool CSecurityPlugin::HasContext() const {
  std::shared_lock<std::shared_mutex> lock(contextMutex_);
  return context_ != 0;
}

int CSecurityPlugin::BeginConnection(int socket) {
  if (!cipherBound_) {
    return -1;
  }
  PvxCipherContext context = 0;
  // The deadline shuts the socket down if begin_ outlasts handshakeMs_; Finish reports whether
  // that happened.
  Platform::DescriptorDeadline deadline(socket, handshakeMs_.load());
  if (!deadline.Armed()) {
    return -1;  // an exchange that nothing would bound is not begun
  }
  // Called without contextMutex_, so a slow exchange with the peer never blocks PreSendData or
  // PostRecvData.
  const int result = begin_(socket, u"", &context);
  const bool expired = deadline.Finish();
  if (result != 0 || expired || context == 0) {
    if (result == 0 && context != 0) {
      close_(socket, context);  // begun too late: the socket is already shut down
    }
    // A plug-in's own error code is passed on; a late finish or a zero context becomes -1.
    return result != 0 ? result : -1;
  }
  std::unique_lock<std::shared_mutex> lock(contextMutex_);
  // A context left from an earlier connection is ended before the new one replaces it.
  if (context_ != 0) {
    close_(socket, context_);
  }
  context_ = context;
  return 0;
}

void CSecurityPlugin::CloseConnection(int socket) {
  std::unique_lock<std::shared_mutex> lock(contextMutex_);
  if (close_ != nullptr && context_ != 0) {
    close_(socket, context_);
  }
  context_ = 0;
}

int CSecurityPlugin::PreSendData(const uint8_t* data, int length, uint8_t* out, int& outLength) {
  // Shared, so a send and a receive run together while CloseConnection waits for both.
  std::shared_lock<std::shared_mutex> lock(contextMutex_);
  if (!cipherBound_ || context_ == 0) {
    return -1;
  }
  // outLength carries the room at out in and the result's size back, or the size needed when out
  // is null.
  int size = outLength;
  const int result = preSend_(context_, data, length, out, &size);
  outLength = size;
  return result;
}

int CSecurityPlugin::PostRecvData(const uint8_t* data, int length, uint8_t* out, int& outLength) {
  std::shared_lock<std::shared_mutex> lock(contextMutex_);
  if (!cipherBound_ || context_ == 0) {
    return -1;
  }
  int size = outLength;
  const int result = postRecv_(context_, data, length, out, &size);
  outLength = size;
  return result;
}

int CSecurityPlugin::Authenticate(int socket) {
  if (!authBound_) {
    // With no authentication plug-in every peer is accepted.
    return 0;
  }
  Platform::DescriptorDeadline deadline(socket, handshakeMs_.load());
  if (!deadline.Armed()) {
    return -1;
  }
  const int result = auth_(socket, parameter_.c_str());
  // Past the deadline the socket is already shut down, so the plug-in's answer is ignored and -1
  // returned.
  return deadline.Finish() ? -1 : result;
}
