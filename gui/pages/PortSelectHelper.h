// The COM-port field of the editors and the mirror page: the styled list beside the text box
// "id_19", whose items the program adds, orders, selects and links to '#' commands.
#pragma once

#include <map>
#include <string>

#include "gui/core/ComPortNames.h"
#include "gui/core/PageDocument.h"

namespace Gui {

class CBaseHtmlDlg;

// UI thread only. Every operation that finds no element or item returns false and changes nothing.
class CPortSelectHelper {
 public:
  static constexpr const char* kFieldId = "id_19";

  // The items' order: COM2 before COM10.
  using PortOrder = PortNameOrder;
  struct Item {
    Handle li = 0;
    Handle link = 0;  // the item's `a`
    bool real = false;  // a real serial port of this machine
  };
  // The class a real port's item link carries beside the others (the page marks it as real).
  static constexpr const char* kRealClass = "port_real";

  // Finds the field and the list the page's select-styling script made beside it (the field's
  // parent, its next sibling, that one's first child) and wires the items already there: each
  // gets the program's item link; items without a value are removed. False when already
  // attached, when the page has no document, or when the field or the list is missing.
  bool Attach(CBaseHtmlDlg& page);

  // Adds an item in its place in the order, built with element operations (the name is never
  // parsed as markup); the first item added while none is selected becomes the selected one.
  // False when the value is already an item or the item cannot be created. A `real` item is
  // marked as a real serial port of the machine (class kRealClass and a title).
  bool AddPort(const std::string& value, bool real = false);
  bool RemovePort(const std::string& value);
  // Marks the item selected and puts its value into the text box.
  bool SelectPort(const std::string& value);

  std::string GetValue();  // the text box's value; empty when not text
  void SetValue(const std::string& value);
  std::string GetFirstPort() const;  // empty when there is none

  bool Attached() const { return attached_; }
  const std::string& SelectedValue() const { return selected_; }
  const std::string& FieldId() const { return fieldId_; }
  const std::map<std::string, Item, PortOrder>& Items() const { return items_; }
  // The link of an item: page URL, "#", field id, "nv_com", value.
  std::string ItemLink(const std::string& value) const;

 private:
  std::string pageUrl_;
  std::string fieldId_;
  CBaseHtmlDlg* page_ = nullptr;
  Handle field_ = 0;
  Handle container_ = 0;
  std::string selected_;
  bool attached_ = false;
  std::map<std::string, Item, PortOrder> items_;
};

}  // namespace Gui
