// CComPortVirtual: the port of a connection that makes its own serial port for local
// applications: a pseudo-terminal whose slave applications open as <vport>/NAME.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/port/ComPortReal.h"

namespace Platform {
class VirtualPty;
}

// Used through CComPort and CComPortReal exactly like a real port: StartOpenThread creates the
// port (the owner hears OnVirtualPortCreated), Write sends to the application, OnPortData brings
// what it wrote. The owner hears OnPortOpened(true/false) when an application opens or closes the
// port, with GetApplicationName giving its name, and OnBaudRateChanged, OnLineControlChanged and
// OnHandFlowChanged when it changes its settings. Close removes the port: the link goes and an
// application still holding it reads end of file; the owner is not told.
//
// Created ports live in a process-wide table, keyed by their link path, under the driver lock
// (taken after the port lock, never while calling out). Detach leaves the port in the table, so
// a later object's Open (or OpenExist) takes it over with the application's descriptor intact.
//
// A pty has no modem lines and no break: SetDcd and SetRing succeed and do nothing, and no break
// or time-out changes are reported. Bytes written while no application holds the port are
// dropped, and bytes an application left unread are dropped when it closes, so the next one
// starts clean.
class CComPortVirtual : public CComPortReal {
 public:
  // Names longer than this are not created (only looked for as existing ports).
  static constexpr size_t kCreateNameLimit = 128;
  // OpenByName and OpenExist keep at most this many characters of a name.
  static constexpr size_t kOpenNameLimit = 99;

  CComPortVirtual();
  // Stops the threads first, then removes the port when it is still open.
  ~CComPortVirtual() override;

  // Sets the name and creates the port; when that fails, takes over an existing one.
  bool OpenByName(const std::string& name) override;
  // Creates the port <vport>/<name> and starts its wait thread; when the port cannot be created
  // (it exists, or the name is invalid), takes it over as OpenExist does. Called by the open
  // thread. Its level-8 lines are written when it succeeds; a failure writes one line (the cause),
  // and in the open thread only in the attempts whose failure is logged.
  bool Open() override;
  // Removes the port. False when it was not open.
  bool Close() override;
  void SetDcd(bool on) override;
  void OnCommEvent(uint32_t mask) override;
  void OnRxChar(size_t count) override;
  bool SetRing(bool on) override;
  bool SetStrictMode(bool on) override;
  // The name of the process holding the port (as seen when it opened it); empty when none.
  std::optional<std::string> GetApplicationName() override;
  // Tells the owner the application side's settings through the On*Set handlers.
  void ReportSettings() override;
  // Stops using the port but leaves it (and an application's open descriptor) in place.
  void Detach() override;
  bool IsOpenedByApplication() override;

  // Takes over a port this process created earlier (kept by Detach). An application already
  // holding it is reported by the wait thread's first pass as OnPortOpened(true).
  virtual bool OpenExist(const std::string& name);
  // Removes the port NAME that Detach left for a successor which never took it over (its start
  // failed before its port opened), once no port object uses it; an application holding it reads
  // end of file. False when there is no such port.
  static bool RemoveLeft(const std::string& name);
  virtual void OnApplicationOpenChanged(bool opened);
  virtual void OnLineControlSet(uint8_t stopBits, uint8_t parity, uint8_t dataBits);
  // An application asking for XON/XOFF in one direction only is switched to hardware handshake
  // (the owner hears nothing of it); otherwise the owner hears OnHandFlowChanged.
  virtual void OnHandFlowSet(uint32_t controlHandShake, uint32_t flowReplace, int32_t xonLimit,
                             int32_t xoffLimit);
  virtual void OnBaudRateSet(uint32_t baud);
  virtual void OnTimeoutsSet(uint32_t readInterval, uint32_t readMultiplier,
                             uint32_t readConstant, uint32_t writeMultiplier,
                             uint32_t writeConstant);
  virtual void OnBreakOff();

  bool StrictMode() const;

 protected:
  bool StartWaitThread() override;
  // An application's open: what the last one wrote and the network did not take meanwhile is
  // thrown away (one log line), never handed to the new one's peers.
  void OnSessionTurn(size_t older) override;

 private:
  // Open's work: creates the port, or takes over the one in the table. Under the port lock.
  bool CreateOrTakeOver();
  // A level-8 diagnostic line, kept back while Open runs (see Open). Under the port lock.
  void Note(const std::string& text);
  // Opens our end of the port named Name() from the table and starts the wait thread; under the
  // port lock.
  bool SetupWaitThread();
  std::shared_ptr<Platform::VirtualPty> Pty() const;

  bool strict_ = false;                     // guarded by PortMutex()
  std::shared_ptr<Platform::VirtualPty> pty_;  // guarded by PortMutex(): the port in use
  std::atomic<uint32_t> appFlowReplace_{0};  // the application's last flow word
  std::mutex dataMutex_;                    // held while received data goes to the owner
  bool deferNotes_ = false;                 // guarded by PortMutex(): Open is running
  std::vector<std::string> notes_;          // guarded by PortMutex(): Open's lines so far
  std::string cause_;                       // guarded by PortMutex(): why the port was not made
};
