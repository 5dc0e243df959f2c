// The update task that rebuilds the remote-host rows of an editor, row by row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gui/pages/UpdateHTMLTask.h"

namespace Gui {

// One remote host of the table.
struct CHostEntry {
  std::string host;
  std::uint16_t port = 0;
};

class CUpdateNiceTable : public CUpdateHTMLTask {
 public:
  static constexpr size_t kScrollEvery = 10;  // "SCROLL_UPDATE" after every this many clones

  // UI thread: keeps a copy of the rows and looks up the first row's two fields.
  CUpdateNiceTable(CBaseHtmlDlg& page, int cycleStamp, std::vector<CHostEntry> rows, bool editable);

 protected:
  // "ResetList"; the first row into "host_id_0" / "port_id_0"; "CloneRow"(host, port, locked)
  // per further row with "SCROLL_UPDATE" after every tenth; "bind_text_inputs"; "SCROLL_UPDATE".
  // Without a document nothing is called or sent.
  void Execute() override;

 private:
  const std::vector<CHostEntry> rows_;
  const bool editable_;
  Handle hostField_ = 0;  // element handles taken on the UI thread, valid while the document lives
  Handle portField_ = 0;
};

}  // namespace Gui
