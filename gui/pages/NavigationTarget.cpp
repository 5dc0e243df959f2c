// The '#' commands of the port selector's items.
#include "gui/pages/NavigationTarget.h"

#include <cctype>

namespace Gui {

bool CNavigationTarget::Navigate(const std::string& url) {
  bool taken = false;
  size_t hash = url.find('#');
  // Each pass takes the text up to the next '#', so "p#id_19nv_comcom3#" gives "id_19nv_comcom3"
  // and then an empty fragment, which is skipped.
  while (hash != std::string::npos) {
    const size_t end = url.find('#', hash + 1);
    const std::string fragment =
        url.substr(hash + 1, end == std::string::npos ? std::string::npos : end - hash - 1);
    hash = end;
    if (fragment.empty())
      continue;
    const size_t mark = fragment.find("nv_com");
    // Without a selector a fragment holding "nv_com" is not taken as an item choice and falls
    // through to the check-box test.
    if (mark != std::string::npos && selector_ != nullptr) {
      taken = true;
      const std::string field = fragment.substr(0, mark);
      std::string value = fragment.substr(mark + 6);
      // The fragment counts as taken even when its field is empty or another field; only "id_19"
      // reaches the handler, e.g. "id_19nv_comcom3" calls it with "COM3".
      if (mark != 0 && field == "id_19") {
        for (char& c : value)
          c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (handler_)
          handler_(field, value);
      }
    } else if (fragment.rfind("nv_virtualcheckbox_", 0) == 0) {
      taken = true;
    }
  }
  return taken;
}

}  // namespace Gui
