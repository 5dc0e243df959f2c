// The COM-port list's items: wiring, ordering, adding, removing and selecting.
#include "gui/pages/PortSelectHelper.h"

#include "gui/pages/BaseHtmlDlg.h"

namespace Gui {

namespace {
// The class every item link carries (the page scripts mark the page changed on a click), and the
// class of the selected item's link.
const char* const kItemClass = "check_change_status";

// For example, real and selected give "check_change_status port_real selected".
std::string ItemClass(bool real, bool selected) {
  std::string cls = kItemClass;
  if (real)
    cls += std::string(" ") + CPortSelectHelper::kRealClass;
  if (selected)
    cls += " selected";
  return cls;
}

// Matches whole space-separated words only: "port_real" is found in "a port_real b" but not in
// "port_really".
bool HasClass(const std::string& classes, const std::string& name) {
  size_t pos = 0;
  while (pos < classes.size()) {
    const size_t end = classes.find(' ', pos);
    if (classes.compare(pos, end == std::string::npos ? std::string::npos : end - pos, name) == 0 &&
        (end == std::string::npos ? classes.size() - pos : end - pos) == name.size())
      return true;
    if (end == std::string::npos)
      break;
    pos = end + 1;
  }
  return false;
}
}  // namespace

std::string CPortSelectHelper::ItemLink(const std::string& value) const {
  return pageUrl_ + "#" + fieldId_ + "nv_com" + value;
}

// Runs three batches: one finds the field, URL, container and its children; one reads each item
// link's attributes; one rewires the links.
bool CPortSelectHelper::Attach(CBaseHtmlDlg& page) {
  if (attached_)
    return false;
  PageDocument& doc = page.Document();
  DocBatch find;
  const auto field = find.ById(kFieldId);
  const auto url = find.Url();
  // The list is the first child of the next sibling of the field's parent, as the select-styling
  // script lays it out.
  const auto container = find.FirstElement(find.NextElement(find.Parent(field)));
  const auto kids = find.Children(container);
  const DocResult found = doc.Run(find);
  if (found.code != kScriptOk || found.HandleAt(field) == 0)
    return false;
  field_ = found.HandleAt(field);
  pageUrl_ = found.TextAt(url);
  fieldId_ = kFieldId;
  container_ = found.HandleAt(container);
  // Without the list, the values set above are cleared and attached_ stays false, so a later
  // Attach can try again.
  if (container_ == 0) {
    pageUrl_.clear();
    fieldId_.clear();
    field_ = 0;
    return false;
  }

  // Each existing item: its link and the link's index, value and class.
  std::vector<Handle> lis;
  // Non-integer child entries are dropped; lis and refs stay index-aligned for the loop below.
  if (found[kids].is_array())
    for (const Json& h : found[kids])
      if (h.is_number_integer())
        lis.push_back(h.get<Handle>());
  DocBatch read;
  struct Refs {
    DocBatch::Ref link, index, value, cls;
  };
  std::vector<Refs> refs;
  for (Handle li : lis) {
    const auto link = read.FirstElement(li);
    refs.push_back(
        {link, read.Get(link, "index"), read.Get(link, "value"), read.Get(link, "class")});
  }
  const DocResult items = doc.Run(read);
  DocBatch wire;
  for (size_t i = 0; i < lis.size(); ++i) {
    const Json& index = items[refs[i].index];
    const Json& value = items[refs[i].value];
    const std::string text = value.is_string() ? value.get<std::string>() : std::string();
    // An item whose index or value is not a string is left in the page untouched and not recorded.
    if (!index.is_string() || !value.is_string()) {
      continue;
    }
    if (text.empty()) {
      wire.Remove(lis[i]);
      continue;
    }
    const Handle link = items.HandleAt(refs[i].link);
    // With duplicate values the first item wins; later ones keep their old link and stay
    // unrecorded.
    if (items_.count(text) != 0)
      continue;
    items_[text] = Item{lis[i], link, HasClass(items.TextAt(refs[i].cls), kRealClass)};
    if (HasClass(items.TextAt(refs[i].cls), "selected"))
      selected_ = text;
    // The href becomes the program's '#' link and the old onclick is cleared.
    wire.Set(link, "href", ItemLink(text));
    wire.Set(link, "onclick", "");
  }
  if (wire.Size() != 0)
    doc.Run(wire);
  // page_ and attached_ are set only after wiring, so the other operations stay no-ops until here.
  page_ = &page;
  attached_ = true;
  return true;
}

bool CPortSelectHelper::AddPort(const std::string& value, bool real) {
  if (!attached_ || items_.count(value) != 0)
    return false;
  // The first item ordered after the value gives the node to insert before, keeping page order
  // equal to map order: adding COM3 to COM2 and COM10 goes before COM10; before is 0 when the
  // value sorts last.
  const auto next = items_.upper_bound(value);
  const Handle before = next == items_.end() ? 0 : next->second.li;
  DocBatch b;
  const auto li = b.Create("li");
  const auto link = b.Create("a");
  b.Set(link, "class", ItemClass(real, false));
  if (real)
    b.Set(link, "title", "Real serial port of this machine");
  b.Set(link, "href", ItemLink(value));
  b.Set(link, "value", value);
  b.SetText(link, value);
  b.Insert(li, link);
  const auto inserted = b.Insert(container_, li, before);
  const DocResult r = page_->Document().Run(b);
  // Nothing is recorded unless both elements exist and the insertion reported success.
  if (r.HandleAt(li) == 0 || r.HandleAt(link) == 0 || !r.BoolAt(inserted))
    return false;
  items_[value] = Item{r.HandleAt(li), r.HandleAt(link), real};
  // This makes the first item added while none is selected the selected one.
  if (selected_.empty())
    SelectPort(value);
  return true;
}

bool CPortSelectHelper::RemovePort(const std::string& value) {
  auto it = items_.find(value);
  if (!attached_ || it == items_.end())
    return false;
  DocBatch b;
  // Only the li is removed; the link inside goes with it.
  b.Remove(it->second.li);
  page_->Document().Run(b);
  items_.erase(it);
  return true;
}

bool CPortSelectHelper::SelectPort(const std::string& value) {
  auto it = items_.find(value);
  if (!attached_ || it == items_.end())
    return false;
  DocBatch b;
  // On a change the old item, when still recorded, loses "selected" and the new one gains it; with
  // none selected before, only the new item is set.
  if (selected_ != value) {
    auto old = items_.find(selected_);
    if (old != items_.end())
      b.Set(old->second.link, "class", ItemClass(old->second.real, false));
    b.Set(it->second.link, "class", ItemClass(it->second.real, true));
  } else {
    b.Set(it->second.link, "class",
          ItemClass(it->second.real, true));  // sets the class again when it was lost
  }
  // The text box follows the selection, and selected_ is updated after the batch runs.
  b.Set(field_, "value", value);
  page_->Document().Run(b);
  selected_ = value;
  return true;
}

// Read from the document each time, so it reflects typed text, not selected_.
std::string CPortSelectHelper::GetValue() {
  if (!attached_)
    return {};
  const Json v = page_->Document().Get(field_, "value");
  return v.is_string() ? v.get<std::string>() : std::string();
}

void CPortSelectHelper::SetValue(const std::string& value) {
  if (attached_)
    page_->Document().Set(field_, "value", value);
}

// The first in PortOrder, e.g. COM2 before COM10.
std::string CPortSelectHelper::GetFirstPort() const {
  return items_.empty() ? std::string() : items_.begin()->first;
}

}  // namespace Gui
