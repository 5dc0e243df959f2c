/* The interface of the cipher and authentication plug-ins: the functions a plug-in library
 * exports with C linkage, as the service calls them. Plain C, so a plug-in may be written in C or
 * in C++. Every result is 0 on success.
 *
 * A cipher plug-in exports BeginConnection, CloseConnection, PreSendData and PostRecvData; an
 * authentication plug-in exports BeginConnectionAuth. The library is opened with every symbol bound
 * at once: a missing export, or a missing dependency, fails the load.
 *
 * Threads: for one context, PreSendData and PostRecvData may run at the same time on different
 * threads (sending and receiving); BeginConnection comes before both and CloseConnection after
 * them. BeginConnection and BeginConnectionAuth may talk to the peer on the socket descriptor (a
 * connected, blocking TCP socket); the service bounds them in time by shutting the socket down,
 * so a plug-in must give up when a read or write fails. The descriptor stays the service's: a
 * plug-in never closes it. */
#ifndef PVX_SECURITY_PLUGIN_API_H
#define PVX_SECURITY_PLUGIN_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t PvxChar16;
#else
typedef uint_least16_t PvxChar16; /* a UTF-16 code unit, as char16_t in <uchar.h> */
#endif

/* A cipher's state for one connection; 0 is none, so a cipher never hands out 0. */
typedef intptr_t PvxCipherContext;

/* Begins the cipher on a connected socket. text is an empty NUL-terminated UTF-16 text (kept for
 * future use). On success stores a non-zero context in *context. */
typedef int (*PvxBeginConnectionFn)(int socket, const PvxChar16* text, PvxCipherContext* context);

/* Ends a context (context may be 0). socket is the connection's descriptor, or -1 when the
 * library is about to be unloaded. */
typedef void (*PvxCloseConnectionFn)(int socket, PvxCipherContext context);

/* Encodes a block to send (PreSendData) or decodes a block received (PostRecvData). With out null,
 * stores in *outLength the size the result needs. Otherwise *outLength holds the room at out; the
 * result is written there and *outLength becomes its size. */
typedef int (*PvxPreSendDataFn)(PvxCipherContext context, const uint8_t* data, int length,
                                uint8_t* out, int* outLength);
typedef int (*PvxPostRecvDataFn)(PvxCipherContext context, const uint8_t* data, int length,
                                 uint8_t* out, int* outLength);

/* Authenticates the peer of a connected socket with the connection's parameter (a NUL-terminated
 * UTF-16 text, never empty). 0 accepts the peer. */
typedef int (*PvxBeginConnectionAuthFn)(int socket, const PvxChar16* parameter);

#define PVX_EXPORT_BEGIN_CONNECTION "BeginConnection"
#define PVX_EXPORT_CLOSE_CONNECTION "CloseConnection"
#define PVX_EXPORT_PRE_SEND_DATA "PreSendData"
#define PVX_EXPORT_POST_RECV_DATA "PostRecvData"
#define PVX_EXPORT_BEGIN_CONNECTION_AUTH "BeginConnectionAuth"

#ifdef __cplusplus
}
#endif

#endif /* PVX_SECURITY_PLUGIN_API_H */
