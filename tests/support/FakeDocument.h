// An in-memory page document for unit tests of page classes: the same operations and results as
// the real bridge (one contract table checks both), over a small DOM parsed from HTML text, with
// page functions defined in C++.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/core/PageDocument.h"

namespace Gui {

class FakeDocument : public PageDocument {
 public:
  // A page function: text arguments in, a JSON value (text, number, boolean or null) out; a thrown
  // std::exception is a failed call (code 102, message what()).
  using Function = std::function<Json(const std::vector<std::string>& args)>;

  // `url` is the document's address (for "href" and the page URL); `html` a whole document.
  FakeDocument(std::string url, const std::string& html);
  ~FakeDocument() override;

  DocResult Run(const DocBatch& batch) override;

  void Define(const std::string& name, Function fn) { functions_[name] = std::move(fn); }
  // While not live (a page that has not loaded, or is reloading) every batch gets kNoDocument.
  void SetLive(bool live) { live_ = live; }
  // Makes the element with this id the active element ("" for none).
  void Focus(const std::string& id) { focused_ = id; }

  // The events the bridge would report for a click on the element with this id, and for a
  // click on a link with this href (a '#' link also reports a navigation).
  std::vector<Json> ClickEvents(const std::string& id) const;

  // Every script call made, in order: {function, args...}.
  const std::vector<std::vector<std::string>>& Calls() const { return calls_; }
  size_t Batches() const { return batches_; }

  struct Node;

 private:
  Json RunOp(const Json& op, const std::vector<Json>& values);
  Node* Resolve(const Json& target, const std::vector<Json>& values) const;
  Handle HandleOf(Node* node);
  Node* FindById(Node* from, const std::string& id) const;
  std::string Resolve(const std::string& href) const;

  std::string url_;
  std::unique_ptr<Node> root_;
  std::vector<std::unique_ptr<Node>> detached_;  // created or removed elements: handles stay valid
  std::map<Handle, Node*> byHandle_;
  std::map<const Node*, Handle> handles_;
  Handle nextHandle_ = 1;
  std::map<std::string, Function> functions_;
  std::vector<std::vector<std::string>> calls_;
  std::string focused_;
  bool live_ = true;
  size_t batches_ = 0;
};

}  // namespace Gui
