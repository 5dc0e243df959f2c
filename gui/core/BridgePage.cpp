// A page document reached through its bridge session.
#include "gui/core/BridgePage.h"

#include "gui/core/BridgeServer.h"
#include "gui/core/BridgeSession.h"

namespace Gui {

BridgePage::BridgePage(BridgeServer& server, std::string page, std::chrono::milliseconds timeout)
    : server_(server), page_(std::move(page)), timeout_(timeout) {}

// An empty batch returns at once without touching the server. The session is looked up on each
// run, so after a reload the page's new session is used.
DocResult BridgePage::Run(const DocBatch& batch) {
  if (batch.Size() == 0)
    return DocResult{};
  auto session = server_.SessionFor(page_);
  if (!session)
    return Failed(batch, kNoDocument, "");
  return session->Send(batch, timeout_);
}

}  // namespace Gui
