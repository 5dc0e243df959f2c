// The registered messages through which the pages, the main window and the update pool talk.
#pragma once

#include "gui/core/UiLoop.h"

namespace Gui::PageMessages {

// Sent to a page to start a refresh cycle; lParam goes to BeforeUpdate and UpdateContent.
inline MessageId UpdateHtmlContent() { return UiLoop::RegisterMessage("UpdateHtmlContent"); }
// Posted to a page when one of its update tasks has run; wParam is the task's sequence number.
inline MessageId TaskCompleted() {
  return UiLoop::RegisterMessage("OnThreadOfHTMLUpdaterHasCompleted");
}
// Sent to the main window when a page document has loaded; the payload is the URL (std::string).
inline MessageId DocumentReady() { return UiLoop::RegisterMessage("OnHtmlDocumentReady"); }
// Sent by a host-table task to its page while rows are added, so the scroll area follows.
inline MessageId ScrollUpdate() { return UiLoop::RegisterMessage("SCROLL_UPDATE"); }
// Sent by an update task to its page: runs a batch (payload: std::shared_ptr<DocExchange>) on the
// page's document on the UI thread, the one way a task reaches the document.
inline MessageId DocumentBatch() { return UiLoop::RegisterMessage("PageDocumentBatch"); }


// Between the pages and the main window. A connection key travels as the payload (std::string, the
// text of the connection's Common::CConnID); an empty payload means "no key" (or "all" for
// DeleteConnection).
//
// Sent or posted to the main window: show page type wParam (see PageType) for the key. The
// handler's result is 1 when the page changed, else 0.
inline MessageId GoNextWindow() { return UiLoop::RegisterMessage("GoNextWindow"); }
// The same, from the navigation history: also moves the list page's selection.
inline MessageId GoNextWindowEx() { return UiLoop::RegisterMessage("GoNextWindowEx"); }
// Sent to the main window: delete the connection of the key, or every connection without a key.
inline MessageId DeleteConnection() { return UiLoop::RegisterMessage("DeleteConnection"); }
// Sent to the main window by the activity log panel when the user closes it.
inline MessageId HideActivityLog() { return UiLoop::RegisterMessage("HideActivityLog"); }
// Sent to the main window by the list page when it has seen the link to the service go down.
inline MessageId StopWork() { return UiLoop::RegisterMessage("OnStopWork"); }
// Posted to the main window by an editor whose request went out but was not answered in time: the
// service may still carry it out. The payload is the connection's name (std::string), wParam 1 for
// a change of an existing connection (0: a new one); the window
// says so, and says what became of it once the service answers.
inline MessageId AwaitOutcome() { return UiLoop::RegisterMessage("AwaitOutcome"); }
// Posted to the main window by the list page when listed connections changed state in one
// refresh: the payload (std::string) is what the window's status line says of it, once.
inline MessageId AnnounceChange() { return UiLoop::RegisterMessage("AnnounceChange"); }
// Posted by the main window to itself when the state of the link to the service may have changed.
inline MessageId ServiceStatusChanged() {
  return UiLoop::RegisterMessage("status of connection to service is changed");
}

}  // namespace Gui::PageMessages
