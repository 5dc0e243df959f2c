// A test cipher plug-in: a keyed byte stream per direction, exclusive-or'ed over the data. It
// hides nothing from anyone who reads this file; it exists to show that the service encodes what
// it sends and decodes what it receives. Variants (compile definitions): PVX_TEST_NO_POST_RECV
// lacks PostRecvData, PVX_TEST_FAIL_BEGIN refuses every connection, PVX_TEST_FAIL_SEND fails to
// encode.
#include <atomic>
#include <mutex>

#include "engine/security/SecurityPluginApi.h"

namespace {

constexpr uint32_t kKey = 0x5eed1234u;

// One direction's position in the stream; sends (and receives) may come from several threads.
struct Direction {
  std::mutex mutex;
  uint32_t state = kKey;

  void Apply(const uint8_t* data, int length, uint8_t* out) {
    std::lock_guard<std::mutex> guard(mutex);
    for (int i = 0; i < length; ++i) {
      state = state * 1664525u + 1013904223u;
      out[i] = static_cast<uint8_t>(data[i] ^ (state >> 24));
    }
  }
};

struct Context {
  Direction send;
  Direction recv;
};

std::atomic<int> closedUnloading{0};  // CloseConnection(-1, ...)
std::atomic<int> closedSockets{0};    // CloseConnection(socket, context) with a socket
std::atomic<int> liveContexts{0};

int Code(Direction& direction, const uint8_t* data, int length, uint8_t* out, int* outLength) {
  if (data == nullptr || length < 0 || outLength == nullptr) {
    return 1;
  }
  if (out == nullptr) {
    *outLength = length;
    return 0;
  }
  if (*outLength < length) {
    return 2;
  }
  direction.Apply(data, length, out);
  *outLength = length;
  return 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int BeginConnection(int, const PvxChar16*,
                                                           PvxCipherContext* context) {
#ifdef PVX_TEST_FAIL_BEGIN
  (void)context;
  return 5;
#else
  if (context == nullptr) {
    return 1;
  }
  *context = reinterpret_cast<PvxCipherContext>(new Context);
  liveContexts.fetch_add(1);
  return 0;
#endif
}

__attribute__((visibility("default"))) void CloseConnection(int socket, PvxCipherContext context) {
  (socket == -1 ? closedUnloading : closedSockets).fetch_add(1);
  if (context != 0) {
    delete reinterpret_cast<Context*>(context);
    liveContexts.fetch_sub(1);
  }
}

__attribute__((visibility("default"))) int PreSendData(PvxCipherContext context,
                                                       const uint8_t* data, int length,
                                                       uint8_t* out, int* outLength) {
#ifdef PVX_TEST_FAIL_SEND
  if (out != nullptr) {
    return 3;
  }
#endif
  if (context == 0) {
    return 1;
  }
  return Code(reinterpret_cast<Context*>(context)->send, data, length, out, outLength);
}

#ifndef PVX_TEST_NO_POST_RECV
__attribute__((visibility("default"))) int PostRecvData(PvxCipherContext context,
                                                        const uint8_t* data, int length,
                                                        uint8_t* out, int* outLength) {
  if (context == 0) {
    return 1;
  }
  return Code(reinterpret_cast<Context*>(context)->recv, data, length, out, outLength);
}
#endif

// For the tests: how often CloseConnection ran with socket -1 (unloading) and with a socket, and
// how many contexts are alive.
__attribute__((visibility("default"))) int TestCipherCloseCount(int unloading) {
  return unloading != 0 ? closedUnloading.load() : closedSockets.load();
}
__attribute__((visibility("default"))) int TestCipherLiveContexts() { return liveContexts.load(); }

}  // extern "C"
