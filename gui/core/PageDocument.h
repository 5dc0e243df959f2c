// The one interface through which page classes reach their HTML document: batches of element
// operations and script calls, answered in one round trip.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace Gui {

using Json = nlohmann::json;
// An element of one document; 0 is "no element". Handles stay valid while the document lives.
using Handle = std::int64_t;

// Script-call outcome codes (the JsLaunch codes).
enum ScriptCode : int {
  kScriptOk = 0,
  kNoDocument = 100,    // no live document (not loaded, closed, or reloading)
  kNotAFunction = 101,  // the page scripts define no global function of that name
  kScriptFailed = 102,  // the function threw, or the document did not answer in time
};

// A list of operations on one document, sent as one message. Each method appends one operation
// and returns a reference to its result; an operation may take the result of an earlier one as
// its element. Wire form: {"op": name, ...}, an element is a number (handle) or {"ref": index}.
class DocBatch {
 public:
  struct Ref {
    int index;
  };
  using Target = std::variant<Handle, Ref>;

  Ref ById(const std::string& id);
  Ref Parent(Target e);
  Ref NextElement(Target e);
  Ref FirstElement(Target e);
  Ref Children(Target e);  // array of handles, elements only
  // Reads with the old browser's property semantics: "value" the live value, "checked",
  // "disabled" and "readonly" booleans, "class"/"className" the class text, "href" absolute;
  // any other name the attribute text, or null when absent.
  Ref Get(Target e, const std::string& name);
  // Writes with the same semantics; a null value removes an attribute. Result: true when the
  // element existed.
  Ref Set(Target e, const std::string& name, Json value);
  Ref GetHtml(Target e);
  Ref SetHtml(Target e, const std::string& html);
  Ref GetText(Target e);
  Ref SetText(Target e, const std::string& text);
  Ref Create(const std::string& tag);
  // Inserts `child` into `parent` before `before` (0: append). Result: true on success.
  Ref Insert(Target parent, Target child, Target before = Handle{0});
  Ref Remove(Target e);
  Ref Url();
  Ref ActiveId();  // the active element's id, "" when it has none
  // Calls a global page function with text arguments. Result: {"code": ScriptCode,
  // "value": returned value (code 0), "message": text (code 102)}.
  Ref Call(const std::string& function, const std::vector<std::string>& args = {});

  const Json& Ops() const { return ops_; }
  size_t Size() const { return ops_.size(); }
  // A batch from its wire form (tests and the test fixture).
  static DocBatch FromJson(Json ops);

 private:
  Ref Push(Json op);
  static Json Encode(Target e);
  Json ops_ = Json::array();
};

// The answer to a batch: `code` is 0, or kNoDocument when no live document took it, or
// kScriptFailed when it did not answer in time; then every result is null (calls carry the code).
struct DocResult {
  int code = kScriptOk;
  std::vector<Json> values;

  const Json& operator[](DocBatch::Ref r) const;
  Handle HandleAt(DocBatch::Ref r) const;
  std::string TextAt(DocBatch::Ref r) const;  // "" when not text
  bool BoolAt(DocBatch::Ref r) const;         // false when not a boolean
};

struct ScriptResult {
  int code = kScriptOk;
  Json value;
  std::string message;
  bool ok() const { return code == kScriptOk; }
};

// A page's document. Run is called on the UI thread; it blocks until the answer comes, and page
// events are not delivered while it waits.
class PageDocument {
 public:
  virtual ~PageDocument() = default;
  virtual DocResult Run(const DocBatch& batch) = 0;

  // One-operation conveniences (one round trip each).
  Handle ElementById(const std::string& id);
  Json Get(Handle e, const std::string& name);
  bool Set(Handle e, const std::string& name, Json value);
  std::vector<Handle> Children(Handle e);
  std::string Url();
  std::string ActiveId();
  ScriptResult Call(const std::string& function, const std::vector<std::string>& args = {});

  // The result of a call operation as a ScriptResult (batch code taken into account).
  static ScriptResult CallResult(const DocResult& result, DocBatch::Ref r);
  // A result of the given code for every operation of `batch`.
  static DocResult Failed(const DocBatch& batch, int code, const std::string& message);
};

}  // namespace Gui
