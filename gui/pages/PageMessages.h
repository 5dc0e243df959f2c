// The registered messages through which the pages, the main window and the update pool talk.
#pragma once

#include "gui/UiLoop.h"

namespace Gui::PageMessages {

// Sent to a page to start a refresh cycle; lParam goes to BeforeUpdate and UpdateContent.
inline MessageId UpdateHtmlContent() { return UiLoop::RegisterMessage("UpdateHtmlContent"); }
// Posted to a page when one of its update tasks has run; wParam is the task's sequence number.
inline MessageId TaskCompleted() { return UiLoop::RegisterMessage("OnThreadOfHTMLUpdaterHasCompleted"); }
// Sent to the main window when a page document has loaded; the payload is the URL (std::string).
inline MessageId DocumentReady() { return UiLoop::RegisterMessage("OnHtmlDocumentReady"); }
// Sent by a host-table task to its page while rows are added, so the scroll area follows.
inline MessageId ScrollUpdate() { return UiLoop::RegisterMessage("SCROLL_UPDATE"); }
// Sent by an update task to its page: runs a batch (payload: std::shared_ptr<DocExchange>) on the
// page's document on the UI thread, the one way a task reaches the document.
inline MessageId DocumentBatch() { return UiLoop::RegisterMessage("PageDocumentBatch"); }

}  // namespace Gui::PageMessages
