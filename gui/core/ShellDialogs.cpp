// CShellDialogs: questions shown by the shell, answered by its "answer" events.
#include "gui/core/ShellDialogs.h"

#include <algorithm>
#include <filesystem>

#include "platform/Utf.h"

namespace Gui {
namespace {

// Ok, and any value outside the enum, gives "ok".
const char* ButtonsWord(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::OkCancel: return "okcancel";
    case BoxButtons::YesNo: return "yesno";
    case BoxButtons::YesNoCancel: return "yesnocancel";
    case BoxButtons::Ok: break;
  }
  return "ok";
}

// The picture the shell shows beside a message box's text.
const char* IconWord(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Information: return "information";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Error: return "error";
    case BoxIcon::Question: return "question";
    case BoxIcon::None: break;
  }
  return "none";
}

// Accepts only answers that match a button the box showed: YesNo rejects kAnswerCancel and
// kAnswerOk.
bool Offered(BoxButtons buttons, int answer) {
  switch (buttons) {
    case BoxButtons::Ok: return answer == kAnswerOk;
    case BoxButtons::OkCancel: return answer == kAnswerOk || answer == kAnswerCancel;
    case BoxButtons::YesNo: return answer == kAnswerYes || answer == kAnswerNo;
    case BoxButtons::YesNoCancel:
      return answer == kAnswerYes || answer == kAnswerNo || answer == kAnswerCancel;
  }
  return false;
}

}  // namespace

std::optional<Json> CShellDialogs::Ask(const std::string& function, std::vector<std::string> args) {
  // Tokens "q1", "q2", … are unique within this object, so questions can nest and each answer
  // finds its own entry.
  const std::string token = "q" + std::to_string(++next_);
  // The token goes first, so the shell can send it back with its "answer" event.
  args.insert(args.begin(), token);
  // A present but empty entry marks the question as pending; OnAnswer fills it, and CancelAll
  // fills it with null.
  open_[token] = std::nullopt;
  const ScriptResult shown = shell_.Call(function, args);
  // Only a returned value equal to "true" counts as shown. Otherwise the entry is removed at once
  // and no answer is waited for.
  if (!shown.ok() || shown.value != "true") {
    open_.erase(token);
    return std::nullopt;
  }
  // RunModal keeps handling events until the entry is answered or gone; OnAnswer and CancelAll run
  // during this wait.
  loop_.RunModal([&] {
    const auto it = open_.find(token);
    return it == open_.end() || it->second.has_value();
  });
  // The entry is looked up again because the map may have changed while the loop ran.
  const auto it = open_.find(token);
  std::optional<Json> answer;
  if (it != open_.end()) {
    answer = it->second;
    open_.erase(it);
  }
  return answer;
}

BoxAnswer CShellDialogs::MessageBox(const std::string& text, const std::string& caption,
                                    BoxButtons buttons, BoxIcon icon, BoxDefault defaultButton) {
  const auto answer =
      Ask("shellMessageBox", {text, caption, ButtonsWord(buttons), IconWord(icon),
                              std::to_string(static_cast<int>(defaultButton))});
  // An answer that is not an integer, or names a button that was not offered, falls back to
  // WindowlessAnswer.
  if (answer && answer->is_number_integer() && Offered(buttons, answer->get<int>()))
    return static_cast<BoxAnswer>(answer->get<int>());
  return WindowlessAnswer(buttons);
}

std::optional<std::string> CShellDialogs::FileDialog(const std::string& title, FileDialogMode mode,
                                                     const std::string& path,
                                                     const std::string& filter) {
  const auto answer = Ask("shellFileDialog", {title, mode == FileDialogMode::Save ? "save" : "open",
                                              path, FilterList(filter).dump()});
  // An empty path counts as cancelled, just like a missing answer.
  if (!answer || !answer->is_string() || answer->get<std::string>().empty()) return std::nullopt;
  return answer->get<std::string>();
}

// The answer only ends the wait; its value is discarded.
void CShellDialogs::About(const std::string& versionLine) { Ask("shellAbout", {versionLine}); }

bool CShellDialogs::OnAnswer(const std::string& token, const Json& value) {
  // "browse:<token>" asks for a folder listing while dialog <token> is open: "browse:q3" with
  // "/home/a" lists "/home". The entry is left pending, and false comes back for an unknown token
  // or a value that is not text.
  if (token.rfind("browse:", 0) == 0) {
    if (!open_.contains(token.substr(7)) || !value.is_string()) return false;
    shell_.Call("shellFileList", {ListFolder(value.get<std::string>()).dump()});
    return true;
  }
  const auto it = open_.find(token);
  // Only the first answer to a pending token counts; an unknown or already answered token returns
  // false.
  if (it == open_.end() || it->second) return false;
  it->second = value;
  return true;
}

// Filling every pending entry with null ends each RunModal wait: MessageBox then takes
// WindowlessAnswer, and FileDialog returns nullopt.
void CShellDialogs::CancelAll() {
  for (auto& [token, answer] : open_)
    if (!answer) answer = Json();
}

Json CShellDialogs::ListFolder(const std::string& pathSoFar) {
  namespace fs = std::filesystem;
  Json entries = Json::array();
  if (pathSoFar.size() > kMaxListedPath) return entries;
  const size_t slash = pathSoFar.rfind('/');
  // Only absolute paths are listed; the folder is the part before the last slash ("/usr/lo" gives
  // "/usr", "/x" gives "/").
  if (slash == std::string::npos || pathSoFar[0] != '/') return entries;
  const fs::path folder(slash == 0 ? std::string("/") : pathSoFar.substr(0, slash));
  std::vector<std::pair<bool, std::string>> found;
  std::error_code ec;
  // An error ends the listing quietly and keeps what was found. The cap counts only accepted
  // entries.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && found.size() < kMaxListed;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Hidden names stay hidden, as in the desktop's choosers; a name that is not text cannot be
    // shown or typed back.
    if (name.empty() || name[0] == '.' || name.size() > kMaxListedName ||
        !Platform::DecodeUtf8Strict(name))
      continue;
    std::error_code typeError;
    // Because links are followed, a link to a folder is listed as a folder; types other than
    // folder and regular file are left out.
    const fs::file_status status = it->status(typeError);  // follows links
    if (typeError) continue;
    if (fs::is_directory(status))
      found.emplace_back(false, std::move(name));
    else if (fs::is_regular_file(status))
      found.emplace_back(true, std::move(name));
  }
  // Pairs sort on the flag first, so folders (false) come before files, each group ordered by name
  // bytewise.
  std::sort(found.begin(), found.end());
  for (const auto& [isFile, name] : found)
    entries.push_back(Json{{"name", name}, {"dir", !isFile}});
  return entries;
}

// "Text|*.txt;*.log|All|*" gives
// [{"label":"Text","patterns":["*.txt","*.log"]},{"label":"All","patterns":["*"]}]. A trailing
// label without patterns is ignored.
Json CShellDialogs::FilterList(const std::string& filter) {
  Json list = Json::array();
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t bar = filter.find('|', at);
    parts.push_back(filter.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    // An empty label or pattern part ends the list there; later pairs are dropped.
    if (parts[i].empty() || parts[i + 1].empty()) break;
    Json patterns = Json::array();
    for (size_t at = 0;;) {
      const size_t semi = parts[i + 1].find(';', at);
      const std::string one =
          parts[i + 1].substr(at, semi == std::string::npos ? std::string::npos : semi - at);
      // Empty pieces, as from ";;" or a trailing ';', are skipped.
      if (!one.empty()) patterns.push_back(one);
      if (semi == std::string::npos) break;
      at = semi + 1;
    }
    list.push_back(Json{{"label", parts[i]}, {"patterns", patterns}});
  }
  return list;
}

}  // namespace Gui
