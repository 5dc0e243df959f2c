// CComPortOwner: what a serial port tells the object that owns it (the connection's protocol).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CComPort;

// The port calls these on its own threads (the wait thread, the open thread) and on the thread
// that closes it, one call at a time per port, never while it holds its port lock. A handler may
// call back into the port (Read, Write, Close, StartOpenThread). Once CComPort::SetOwner(nullptr)
// or the port's destructor has returned, no handler runs any more; so an owner must not clear
// itself, or close the port, while it holds a lock that its handlers take.
class CComPortOwner {
 public:
  virtual ~CComPortOwner() = default;

  // `count` bytes wait to be read with CComPort::Read.
  virtual void OnPortData(CComPort& port, size_t count) = 0;
  virtual void OnBreak(CComPort& port) = 0;
  virtual void OnCtsChanged(CComPort& port, bool on) = 0;
  virtual void OnDsrChanged(CComPort& port, bool on) = 0;
  virtual void OnDcdChanged(CComPort& port, bool on) = 0;
  virtual void OnRingChanged(CComPort& port, bool on) = 0;
  // The port was opened (by the open thread) or closed (by Close).
  virtual void OnPortOpened(CComPort& port, bool opened) = 0;
  // The device went away (unplugged, hung up); the port is already closed.
  virtual void OnPortLost(CComPort& port) = 0;
  // A virtual port was created by the open thread.
  virtual void OnVirtualPortCreated(CComPort& port) = 0;
  // The name of the owner's connection, for the port's log lines; empty when it has none.
  virtual std::string ConnectionName() const = 0;
  // The port's write queue, which had passed its limit (CComPort::WriteBlocked), has room again: a
  // writer that paused its source may resume it. Wait thread; or, when bytes held for an open
  // (CComPortReal::StartOpenThread) go to the cache because it did not open, the thread that tried
  // or stopped it (the port is closed then). The default does nothing.
  virtual void OnPortWriteRoom(CComPort& /*port*/) {}
  // Settings asked for through CComPortReal's Request calls, which waited for the bytes queued
  // before them, are in force now, or the device kept other values: the port's settings may
  // differ from what the peer was told. Wait thread. The default does nothing.
  virtual void OnRequestsApplied(CComPort& /*port*/) {}

  // The application holding a virtual port changed its settings (the Windows values). Only a
  // virtual port calls these; the defaults do nothing.
  virtual void OnLineControlChanged(CComPort& /*port*/, uint8_t /*stopBits*/, uint8_t /*parity*/,
                                    uint8_t /*dataBits*/) {}
  virtual void OnHandFlowChanged(CComPort& /*port*/, uint32_t /*controlHandShake*/,
                                 uint32_t /*flowReplace*/, int32_t /*xonLimit*/,
                                 int32_t /*xoffLimit*/) {}
  virtual void OnBaudRateChanged(CComPort& /*port*/, uint32_t /*baud*/) {}
  // Time-outs and the end of a break: a pty reports neither, so nothing calls these on Linux.
  virtual void OnTimeoutsChanged(CComPort& /*port*/, uint32_t /*readInterval*/,
                                 uint32_t /*readMultiplier*/, uint32_t /*readConstant*/,
                                 uint32_t /*writeMultiplier*/, uint32_t /*writeConstant*/) {}
  virtual void OnBreakOff(CComPort& /*port*/) {}
};
