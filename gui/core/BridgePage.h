// The document of one page as the browser shows it: a PageDocument whose batches travel over the
// page's current bridge session (a reload starts a new session for the same page).
#pragma once

#include <chrono>
#include <string>

#include "gui/core/PageDocument.h"

namespace Gui {

class BridgeServer;

class BridgePage : public PageDocument {
 public:
  // `page` is the document's path ("/welcome.html"); `timeout` bounds each batch's wait.
  BridgePage(BridgeServer& server, std::string page,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // kNoDocument when the page has no live session; kScriptFailed when it does not answer in
  // `timeout`. Call from any thread but the server's; the server must outlive the call.
  DocResult Run(const DocBatch& batch) override;

  const std::string& Page() const { return page_; }

 private:
  BridgeServer& server_;
  const std::string page_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace Gui
