// The page types the main window switches between (the wParam of "GoNextWindow").
#pragma once

namespace Gui {

enum PageType : int {
  kPageWelcome = 0,
  kPageChooser = 1,       // the connection-type chooser beside the connection list
  kPageNewClient = 2,
  kPageNewServer = 3,
  kPageNewUdp = 4,
  kPageMirror = 5,        // a mirror request for the key's connection
  kPageEdit = 6,          // the editor of the key's connection, editing it
  kPageIncoming = 7,      // incoming mirror requests
  kPageInfo = 8,          // information about the key's connection
  kPageChooserAgain = 9,  // the chooser, asked for at start-up and after a deletion
  kPageEditMirrored = 10, // the editor of a connection made from a mirror request, creating it
};

}  // namespace Gui
