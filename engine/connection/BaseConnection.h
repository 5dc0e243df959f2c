// CBaseConnection: a running connection as the manager sees it: its name, serial port, protocol and
// settings (the three kinds derive from it and choose the protocol).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include <pugixml.hpp>

#include "Common/RefCounter.h"
#include "connections/ConnectionSettings.h"
#include "connections/StatusElement.h"
#include "engine/protocol/ProtocolOwner.h"
#include "engine/protocol/Undelivered.h"
#include "platform/Result.h"

class CBaseProtocol;
class CComPortReal;

// The manager holds running connections through std::shared_ptr and calls them only under its
// connection-list lock, except Stop, which it may call outside it. The constructors of the kinds
// throw CRunTimeException when the settings cannot make a connection; the other members never
// throw (Start fails with GetLastErrorText, ApplySettings with the reason in the log).
//
// A kind is built in two steps: the protected settings constructor makes the port, then the kind
// makes its protocol and calls Initialize, which applies the settings and makes the protocol the
// port's owner. The default constructor makes an empty connection for stand-ins that override
// every member. mutex_ guards the name, the settings copy and the last-error text; the port and
// the protocol are set during construction and constant afterwards.
class CBaseConnection : public CProtocolOwner {
 public:
  virtual ~CBaseConnection();
  CBaseConnection(const CBaseConnection&) = delete;
  CBaseConnection& operator=(const CBaseConnection&) = delete;

  // Starts the connection; returns at once (the port opens and the network connects in the
  // background). False when it cannot start: GetLastErrorText says why.
  virtual bool Start() = 0;
  // Stops the connection: the port loses its owner and closes, the protocol closes its sockets;
  // with report set, logs that it was deleted. Idempotent.
  virtual bool Stop(bool report);
  // A deletion, after Stop: a virtual port of this connection's name that an update left for a
  // successor which never took it over (a start that failed before its port opened) goes too.
  void RemoveLeftPort();
  // A stop of the service, before Stop: the connection takes no byte any more (the port reads its
  // device no more, the protocol its peers, and it takes no new peer; CBaseProtocol::StopTaking)
  // while what it took goes on to the device and the peers. Returns at once; Undelivered tells
  // what is left. The stopping thread; safe beside a Stop on another thread.
  virtual void StopTaking();
  // What the connection has taken and not delivered yet; nothing for a stand-in. Any thread.
  virtual SUndelivered Undelivered() const;
  // The stop gives up on what is left after `waited`: one log line names the bytes dropped and
  // those the peers have not acknowledged (no line when nothing is left), and the port throws its
  // unsent bytes away (the queue, and a serial port's own buffer, so that its close need not wait
  // for them; a pty keeps what it took for its far end, CComPort::GiveUpWrites). Stop follows.
  virtual void DropUndelivered(std::chrono::milliseconds waited);
  // Appends the `status` element to the connection node of a STAT or LIST reply; nothing without
  // port or protocol.
  virtual void WriteStatus(pugi::xml_node connection) const;
  // A copy of the current settings record.
  virtual CConnectionSettings GetSettings() const;
  virtual EConnectionType GetType() const = 0;
  // True when the new settings need a new connection object (port, listen port, protocol,
  // security, port buffer or hosts differ); the rest can be applied to the running connection.
  // The manager also re-creates a connection whose kind changes.
  virtual bool IsSettingsChanged(const CConnectionSettings& settings) const;
  // Called before Stop when a new connection with these settings replaces this one: hands over
  // what must survive the replacement (a virtual port kept for the new connection).
  virtual void PrepareUpdate(const CConnectionSettings& settings);
  // Called after `old`'s Stop and before this one's Start, when this connection replaces it: on
  // the same port, what `old` kept for its peers (the port buffer's network side) is kept here
  // for the same peers, within this connection's own port buffer. The control thread.
  void TakeOverKept(CBaseConnection& old);
  // Hands the settings to the running protocol; when it accepts them they become the record
  // (name excepted). A failure when the protocol refuses them (it throws them back): then nothing
  // changed, the failure's message is the refusal's text, and the log has it too ("<name>:
  // <text>"), after whatever the protocol reported on the way (a plug-in that could not be loaded).
  virtual Platform::Result ApplySettings(const CConnectionSettings& settings);
  // Writes "<name>: <text>" to the service log (level 1), control characters stripped.
  void Report(const std::string& text) const override;

  std::string GetName() const override;
  // Renames the connection: its name and the name in its record.
  virtual void SetName(const std::string& name);
  // The reason of the last failed Start; empty when none.
  virtual std::string GetLastErrorText() const;
  void SetLastErrorText(const std::string& text) override;
  // The name of the connection's COM port and whether it is a virtual port.
  virtual std::string GetComPortName() const;
  virtual bool IsVirtualPort() const;

  // A counted reference to the port; null for a stand-in.
  Common::Ptr<CComPortReal> GetComPort() const override;
  Common::Ptr<CBaseProtocol> GetProtocol() const;

 protected:
  // Stops the protocol and lets go of it; it waits for a protocol thread inside a call to this
  // connection. The destructor of every kind calls it first, while the object is still whole:
  // a protocol thread may be calling it through CProtocolOwner at that moment.
  void Release();
  CBaseConnection();
  // Name and settings copied; the port made from the settings (not opened). Throws
  // CRunTimeException for a port kind that cannot be made.
  explicit CBaseConnection(const CConnectionSettings& settings);
  // Takes the kind's protocol, applies the settings (a refusal is thrown as the protocol throws
  // it: CRunTimeException, see CBaseProtocol::ApplySettings) and makes the protocol the port's
  // owner.
  void Initialize(Common::Ptr<CBaseProtocol> protocol);

 private:
  mutable std::mutex mutex_;
  std::string name_;             // guarded by mutex_
  CConnectionSettings settings_; // guarded by mutex_
  std::string lastError_;        // guarded by mutex_
  bool stopped_ = false;         // guarded by mutex_

  Common::Ptr<CComPortReal> port_;
  Common::Ptr<CBaseProtocol> protocol_;
  bool released_ = false;  // set by Release, which runs once, on the destroying thread
};
