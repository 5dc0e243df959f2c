// CEditableDialog: the base of the three connection editors (client, server, UDP): the editing
// flag, the saved state and the mapping between a connection record and the page's fields.
#pragma once

#include "gui/pages/BaseHtmlDlg.h"

namespace Gui {

class CEditableDialog : public CBaseHtmlDlg {
 public:
  using CBaseHtmlDlg::CBaseHtmlDlg;
  ~CEditableDialog() override;

  // True while an existing connection is edited; false while a new one is being made.
  bool IsEditing() const { return editing_; }
  void SetEditing(bool editing) { editing_ = editing; }
  // True when the page holds changes not yet applied.
  virtual bool IsModified() { return !saved_; }
  void SetSaved(bool saved) { saved_ = saved; }

 private:
  bool editing_ = false;
  bool saved_ = true;
};

}  // namespace Gui
