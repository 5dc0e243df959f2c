// Batches of document operations and the one-operation conveniences over them.
#include "gui/core/PageDocument.h"

namespace Gui {

// A Ref becomes {"ref": index}, a Handle a bare number: Ref{3} gives {"ref":3}, Handle 42 gives
// 42.
Json DocBatch::Encode(Target e) {
  if (const Ref* r = std::get_if<Ref>(&e))
    return Json{{"ref", r->index}};
  return Json(std::get<Handle>(e));
}

// The index is the operation's position in ops_ (first push 0, second 1). DocResult::operator[]
// uses the same index to pick the answer, so answers must come in operation order.
DocBatch::Ref DocBatch::Push(Json op) {
  ops_.push_back(std::move(op));
  return Ref{static_cast<int>(ops_.size()) - 1};
}

DocBatch::Ref DocBatch::ById(const std::string& id) { return Push({{"op", "byId"}, {"id", id}}); }
DocBatch::Ref DocBatch::Parent(Target e) { return Push({{"op", "parent"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::NextElement(Target e) { return Push({{"op", "next"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::FirstElement(Target e) { return Push({{"op", "first"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::Children(Target e) { return Push({{"op", "children"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::Get(Target e, const std::string& name) {
  return Push({{"op", "get"}, {"e", Encode(e)}, {"name", name}});
}
DocBatch::Ref DocBatch::Set(Target e, const std::string& name, Json value) {
  return Push({{"op", "set"}, {"e", Encode(e)}, {"name", name}, {"value", std::move(value)}});
}
DocBatch::Ref DocBatch::GetHtml(Target e) { return Push({{"op", "getHtml"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::SetHtml(Target e, const std::string& html) {
  return Push({{"op", "setHtml"}, {"e", Encode(e)}, {"value", html}});
}
DocBatch::Ref DocBatch::GetText(Target e) { return Push({{"op", "getText"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::SetText(Target e, const std::string& text) {
  return Push({{"op", "setText"}, {"e", Encode(e)}, {"value", text}});
}
DocBatch::Ref DocBatch::Create(const std::string& tag) {
  return Push({{"op", "create"}, {"tag", tag}});
}
DocBatch::Ref DocBatch::Insert(Target parent, Target child, Target before) {
  return Push({{"op", "insert"},
               {"e", Encode(parent)},
               {"child", Encode(child)},
               {"before", Encode(before)}});
}
DocBatch::Ref DocBatch::Remove(Target e) { return Push({{"op", "remove"}, {"e", Encode(e)}}); }
DocBatch::Ref DocBatch::Url() { return Push({{"op", "url"}}); }
DocBatch::Ref DocBatch::ActiveId() { return Push({{"op", "activeId"}}); }
DocBatch::Ref DocBatch::Call(const std::string& function, const std::vector<std::string>& args) {
  return Push({{"op", "call"}, {"fn", function}, {"args", args}});
}

// Input that is not an array gives an empty batch instead of failing.
DocBatch DocBatch::FromJson(Json ops) {
  DocBatch b;
  if (ops.is_array())
    b.ops_ = std::move(ops);
  return b;
}

const Json& DocResult::operator[](DocBatch::Ref r) const {
  // A static null lets a reference be returned for an index outside the answers, for example when
  // the answer holds fewer values than the batch had operations.
  static const Json kNull;
  if (r.index < 0 || static_cast<size_t>(r.index) >= values.size())
    return kNull;
  return values[static_cast<size_t>(r.index)];
}

Handle DocResult::HandleAt(DocBatch::Ref r) const {
  const Json& v = (*this)[r];
  // Anything that is not an integer reads as 0, the "no element" handle.
  return v.is_number_integer() ? v.get<Handle>() : 0;
}

std::string DocResult::TextAt(DocBatch::Ref r) const {
  const Json& v = (*this)[r];
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool DocResult::BoolAt(DocBatch::Ref r) const {
  const Json& v = (*this)[r];
  // Only a JSON boolean true gives true; the string "true" or the number 1 give false.
  return v.is_boolean() && v.get<bool>();
}

// One value per operation keeps every Ref index valid. A non-call gets null, a call gets {"code":
// code}, plus "message" only for kScriptFailed. Example: [byId, call] with kNoDocument gives
// [null, {"code":100}].
DocResult PageDocument::Failed(const DocBatch& batch, int code, const std::string& message) {
  DocResult result;
  result.code = code;
  for (const Json& op : batch.Ops()) {
    if (op.value("op", "") == "call") {
      Json r{{"code", code}};
      if (code == kScriptFailed)
        r["message"] = message;
      result.values.push_back(std::move(r));
    } else {
      result.values.emplace_back();
    }
  }
  return result;
}

ScriptResult PageDocument::CallResult(const DocResult& result, DocBatch::Ref r) {
  ScriptResult out;
  const Json& v = result[r];
  // A call answer that is missing or has no integer code takes the batch's failure code. When the
  // batch itself reports 0, it becomes kScriptFailed, so a lost answer never reads as success.
  if (!v.is_object() || !v.contains("code") || !v["code"].is_number_integer()) {
    out.code = result.code != kScriptOk ? result.code : kScriptFailed;
    return out;
  }
  out.code = v["code"].get<int>();
  // The value is copied only when the answer has one; otherwise it stays null.
  if (v.contains("value"))
    out.value = v["value"];
  if (v.contains("message") && v["message"].is_string())
    out.message = v["message"].get<std::string>();
  return out;
}

// Each convenience builds a one-operation batch and reads its single result. Here 0 comes back for
// an unknown id or a failed batch.
Handle PageDocument::ElementById(const std::string& id) {
  DocBatch b;
  auto r = b.ById(id);
  return Run(b).HandleAt(r);
}

Json PageDocument::Get(Handle e, const std::string& name) {
  DocBatch b;
  auto r = b.Get(e, name);
  return Run(b)[r];
}

bool PageDocument::Set(Handle e, const std::string& name, Json value) {
  DocBatch b;
  auto r = b.Set(e, name, std::move(value));
  return Run(b).BoolAt(r);
}

std::vector<Handle> PageDocument::Children(Handle e) {
  DocBatch b;
  auto r = b.Children(e);
  DocResult res = Run(b);
  std::vector<Handle> out;
  // A null result (failed batch) or any other non-array gives an empty list; entries that are not
  // integers are skipped.
  if (res[r].is_array())
    for (const Json& h : res[r])
      if (h.is_number_integer())
        out.push_back(h.get<Handle>());
  return out;
}

std::string PageDocument::Url() {
  DocBatch b;
  auto r = b.Url();
  return Run(b).TextAt(r);
}

std::string PageDocument::ActiveId() {
  DocBatch b;
  auto r = b.ActiveId();
  return Run(b).TextAt(r);
}

ScriptResult PageDocument::Call(const std::string& function, const std::vector<std::string>& args) {
  DocBatch b;
  auto r = b.Call(function, args);
  // CallResult folds a failure of the whole batch into the script result's code.
  return CallResult(Run(b), r);
}

}  // namespace Gui
