// CShellDialogs: questions shown by the shell, answered by its "answer" events.
#include "gui/ShellDialogs.h"

#include <algorithm>
#include <filesystem>

namespace Gui {
namespace {

// Gives the shell's word for each button set. Ok, and any value outside the enum, falls through to
// "ok".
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

// Tells whether `answer` is one of the buttons the box showed. An answer that names a button the
// box did not offer is never passed back to the caller.
bool Offered(BoxButtons buttons, int answer) {
  switch (buttons) {
    case BoxButtons::Ok: return answer == kAnswerOk;
    case BoxButtons::OkCancel: return answer == kAnswerOk || answer == kAnswerCancel;
    case BoxButtons::YesNo: return answer == kAnswerYes || answer == kAnswerNo;
    case BoxButtons::YesNoCancel: return answer == kAnswerYes || answer == kAnswerNo || answer == kAnswerCancel;
  }
  return false;
}

}  // namespace

// Each question gets a fresh token ("q1", "q2", ...) placed before the arguments, so the shell can
// send it back with its answer. open_ holds the token with an empty answer until OnAnswer fills it
// in.
std::optional<Json> CShellDialogs::Ask(const std::string& function, std::vector<std::string> args) {
  const std::string token = "q" + std::to_string(++next_);
  args.insert(args.begin(), token);
  open_[token] = std::nullopt;
  const ScriptResult shown = shell_.Call(function, args);
  // If the shell call fails or does not return "true", nothing was shown. The token is then
  // dropped and the caller gets nullopt without waiting.
  if (!shown.ok() || shown.value != "true") {
    open_.erase(token);
    return std::nullopt;
  }
  // Waits until the token's entry is removed or holds an answer. CancelAll ends every such wait by
  // filling each open answer with a null Json.
  loop_.RunModal([&] {
    const auto it = open_.find(token);
    return it == open_.end() || it->second.has_value();
  });
  // The entry is looked up again because it may have been removed while the modal loop ran.
  const auto it = open_.find(token);
  std::optional<Json> answer;
  if (it != open_.end()) {
    answer = it->second;
    open_.erase(it);
  }
  return answer;
}

BoxAnswer CShellDialogs::MessageBox(const std::string& text, const std::string& caption, BoxButtons buttons,
                                    BoxIcon icon) {
  const auto answer = Ask("shellMessageBox", {text, caption, ButtonsWord(buttons), IconWord(icon)});
  if (answer && answer->is_number_integer() && Offered(buttons, answer->get<int>()))
    return static_cast<BoxAnswer>(answer->get<int>());
  // A missing answer, a non-integer answer or a button that was not offered all fall back to
  // WindowlessAnswer.
  return WindowlessAnswer(buttons);
}

std::optional<std::string> CShellDialogs::FileDialog(const std::string& title, FileDialogMode mode, const std::string& path) {
  const auto answer = Ask("shellFileDialog", {title, mode == FileDialogMode::Save ? "save" : "open", path});
  // An empty path counts as a cancelled dialog, the same as no answer.
  if (!answer || !answer->is_string() || answer->get<std::string>().empty()) return std::nullopt;
  return answer->get<std::string>();
}

void CShellDialogs::About(const std::string& versionLine) { Ask("shellAbout", {versionLine}); }

bool CShellDialogs::OnAnswer(const std::string& token, const Json& value) {
  // A "browse:q3" token asks for a folder listing for the open question q3. The listing goes back
  // through shellFileList, and q3 stays open.
  if (token.rfind("browse:", 0) == 0) {
    if (!open_.contains(token.substr(7)) || !value.is_string()) return false;
    shell_.Call("shellFileList", {ListFolder(value.get<std::string>()).dump()});
    return true;
  }
  const auto it = open_.find(token);
  // An unknown token, or one that already has an answer, is refused, so the first answer wins.
  if (it == open_.end() || it->second) return false;
  it->second = value;
  return true;
}

void CShellDialogs::CancelAll() {
  for (auto& [token, answer] : open_)
    if (!answer) answer = Json();
}

Json CShellDialogs::ListFolder(const std::string& pathSoFar) {
  namespace fs = std::filesystem;
  Json entries = Json::array();
  const fs::path folder = fs::path(pathSoFar).parent_path();
  // Lists the parent of the typed path, so "/home/a/fi" lists /home/a. A relative path, or one
  // with no folder part, gives an empty array.
  if (folder.empty() || !folder.is_absolute()) return entries;
  std::vector<std::pair<bool, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (found.size() >= 1000) break;  // a huge folder lists its first entries only
    std::error_code typeError;
    // The first element is true for non-directories, so after sorting, folders come before files
    // and each group is in name order. An entry whose type cannot be read counts as a file.
    found.emplace_back(!it->is_directory(typeError), it->path().filename().string());
  }
  std::sort(found.begin(), found.end());
  for (const auto& [isFile, name] : found) entries.push_back(Json{{"name", name}, {"dir", !isFile}});
  return entries;
}

}  // namespace Gui
