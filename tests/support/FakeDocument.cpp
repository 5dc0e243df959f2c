// An in-memory page document for unit tests of page classes.
#include "support/FakeDocument.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Gui {

// A node is either a text node (text true, data set) or an element (tag, attrs, kids). kids own
// their children, and parent is a plain back pointer that is null for the root and for detached
// nodes. liveValue and liveChecked hold form state set through the "set" op; they override the
// markup attributes without changing them.
struct FakeDocument::Node {
  bool text = false;
  std::string tag;  // lower case; empty for text
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string data;  // text of a text node
  std::vector<std::unique_ptr<Node>> kids;
  Node* parent = nullptr;
  std::optional<std::string> liveValue;
  std::optional<bool> liveChecked;

  // Linear search. Attributes keep their first-seen order, which Serialize writes back.
  const std::string* Attr(const std::string& name) const {
    for (const auto& [k, v] : attrs)
      if (k == name)
        return &v;
    return nullptr;
  }
  // An existing attribute is replaced in place and keeps its position. A new attribute goes last.
  void SetAttr(const std::string& name, std::string value) {
    for (auto& [k, v] : attrs)
      if (k == name) {
        v = std::move(value);
        return;
      }
    attrs.emplace_back(name, std::move(value));
  }
  void RemoveAttr(const std::string& name) {
    attrs.erase(std::remove_if(attrs.begin(), attrs.end(), [&](const auto& a) { return a.first == name; }), attrs.end());
  }
  // Joins the data of all descendant text nodes in document order, including script and style
  // content.
  std::string TextContent() const {
    if (text)
      return data;
    std::string out;
    for (const auto& k : kids)
      out += k->TextContent();
    return out;
  }
  // Returns direct element children only; text nodes are skipped.
  std::vector<Node*> Elements() const {
    std::vector<Node*> out;
    for (const auto& k : kids)
      if (!k->text)
        out.push_back(k.get());
    return out;
  }
};

namespace {

using Node = FakeDocument::Node;

// Void elements have no end tag. Parse never makes them the open element, and Serialize writes no
// closing tag for them.
bool IsVoid(const std::string& tag) {
  static const char* kVoid[] = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"};
  return std::any_of(std::begin(kVoid), std::end(kVoid), [&](const char* v) { return tag == v; });
}
// The content of these elements is kept verbatim up to the matching end tag. No tags or entities
// are read inside it.
bool IsRawText(const std::string& tag) { return tag == "script" || tag == "style"; }
std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Encodes a code point as UTF-8 in one to four bytes. Example: 0xE9 is below 0x800, so it gives
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
std::string AppendUtf8(std::string out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Reads character references: the named ones listed below, decimal &#NN; and hex &#xNN;. An & with
// no ; within the next 10 characters, or with an unknown name, is kept as a literal & and the
// following text is copied as usual. Example: "a&lt;b&foo;" gives "a<b&foo;".
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string::npos || semi - i > 10) {
      out += '&';
      continue;
    }
    std::string name = s.substr(i + 1, semi - i - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "nbsp") out += "\xC2\xA0";
    else if (name == "hellip") out += "\xE2\x80\xA6";
    else if (!name.empty() && name[0] == '#') {
      unsigned cp = name.size() > 1 && (name[1] == 'x' || name[1] == 'X') ? std::stoul(name.substr(2), nullptr, 16)
                                                                            : std::stoul(name.substr(1));
      out = AppendUtf8(std::move(out), cp);
    } else {
      out += '&';
      continue;
    }
    // Jumps to the ; so that the loop's increment moves past the reference and its text is not
    // copied.
    i = semi;
  }
  return out;
}

// Escapes only what the context needs. & is always escaped, " only in attribute values, and < and
// > only in text. A UTF-8 non-breaking space becomes &nbsp;, the reverse of Decode.
std::string Escape(const std::string& s, bool attribute) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '&') out += "&amp;";
    else if (c == '"' && attribute) out += "&quot;";
    else if (c == '<' && !attribute) out += "&lt;";
    else if (c == '>' && !attribute) out += "&gt;";
    else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else out += c;
  }
  return out;
}

// A small HTML parser: enough for the project's own documents and fixtures (elements, attributes,
// text, comments, void and raw-text elements, the usual entities). Children go to `into`.
void Parse(const std::string& html, Node* into) {
  // open is the element that receives new children. It moves down at each start tag of a non-void
  // element and back up at end tags, and text is added to whatever element is open at that point.
  Node* open = into;
  size_t i = 0;
  auto addText = [&](const std::string& raw) {
    if (raw.empty())
      return;
    auto n = std::make_unique<Node>();
    n->text = true;
    n->data = Decode(raw);
    n->parent = open;
    open->kids.push_back(std::move(n));
  };
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string::npos) {
      addText(html.substr(i));
      break;
    }
    addText(html.substr(i, lt - i));
    // Comments, <!...> declarations and <?...> instructions are skipped without making nodes. If
    // one has no end, it runs to the end of the input.
    if (html.compare(lt, 4, "<!--") == 0) {
      size_t end = html.find("-->", lt + 4);
      i = end == std::string::npos ? html.size() : end + 3;
      continue;
    }
    if (html.compare(lt, 2, "<!") == 0 || html.compare(lt, 2, "<?") == 0) {
      size_t end = html.find('>', lt);
      i = end == std::string::npos ? html.size() : end + 1;
      continue;
    }
    if (html.compare(lt, 2, "</") == 0) {
      size_t end = html.find('>', lt);
      std::string name = Lower(html.substr(lt + 2, (end == std::string::npos ? html.size() : end) - lt - 2));
      while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back())))
        name.pop_back();
      // An end tag closes the nearest open element of that name and everything open inside it. If
      // no open element below `into` has that name, the tag is ignored. Example: in
      // <div><p>x</div>, the </div> closes both p and div.
      for (Node* n = open; n && n != into; n = n->parent)
        if (n->tag == name) {
          open = n->parent;
          break;
        }
      i = end == std::string::npos ? html.size() : end + 1;
      continue;
    }
    // Start tag.
    size_t j = lt + 1;
    // The tag name ends at whitespace, > or /, so <br/> yields br.
    while (j < html.size() && !std::isspace(static_cast<unsigned char>(html[j])) && html[j] != '>' && html[j] != '/')
      ++j;
    auto el = std::make_unique<Node>();
    el->tag = Lower(html.substr(lt + 1, j - lt - 1));
    bool selfClosing = false;
    // Attribute loop: a / anywhere among the attributes marks the tag as self-closing. Input that
    // ends before > ends the tag there.
    for (;;) {
      while (j < html.size() && std::isspace(static_cast<unsigned char>(html[j])))
        ++j;
      if (j >= html.size())
        break;
      if (html[j] == '>') {
        ++j;
        break;
      }
      if (html[j] == '/') {
        selfClosing = true;
        ++j;
        continue;
      }
      size_t k = j;
      while (k < html.size() && !std::isspace(static_cast<unsigned char>(html[k])) && html[k] != '=' && html[k] != '>' &&
             html[k] != '/')
        ++k;
      std::string name = Lower(html.substr(j, k - j));
      std::string value;
      j = k;
      // Values may be double-quoted, single-quoted or bare, and are entity-decoded. A name with no
      // = gets an empty value, as in <input disabled>.
      if (j < html.size() && html[j] == '=') {
        ++j;
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          char q = html[j];
          size_t close = html.find(q, j + 1);
          value = Decode(html.substr(j + 1, close - j - 1));
          j = close == std::string::npos ? html.size() : close + 1;
        } else {
          size_t e = j;
          while (e < html.size() && !std::isspace(static_cast<unsigned char>(html[e])) && html[e] != '>')
            ++e;
          value = Decode(html.substr(j, e - j));
          j = e;
        }
      }
      // When an attribute is repeated, only its first occurrence is kept.
      if (!el->Attr(name))
        el->attrs.emplace_back(name, value);
    }
    i = j;
    Node* raw = el.get();
    el->parent = open;
    open->kids.push_back(std::move(el));
    // For script and style, the raw text up to "</tag" becomes one undecoded text node. Parsing
    // resumes after that end tag's >, and open stays unchanged.
    if (IsRawText(raw->tag)) {
      size_t end = html.find("</" + raw->tag, i);
      std::string content = html.substr(i, (end == std::string::npos ? html.size() : end) - i);
      if (!content.empty()) {
        auto t = std::make_unique<Node>();
        t->text = true;
        t->data = content;
        t->parent = raw;
        raw->kids.push_back(std::move(t));
      }
      size_t close = end == std::string::npos ? html.size() : html.find('>', end);
      i = close == std::string::npos ? html.size() : close + 1;
    } else if (!selfClosing && !IsVoid(raw->tag)) {
      open = raw;
    }
  }
}

// Declared ahead because Serialize and SerializeChildren call each other.
std::string Serialize(const Node& n);
std::string SerializeChildren(const Node& n) {
  std::string out;
  // Text inside script and style is written back raw, mirroring how Parse read it.
  for (const auto& k : n.kids)
    out += k->text ? (n.tag == "script" || n.tag == "style" ? k->data : Escape(k->data, false)) : Serialize(*k);
  return out;
}
// Attributes are always written double-quoted, so a value read from single quotes or written bare
// comes back in double quotes.
std::string Serialize(const Node& n) {
  std::string out = "<" + n.tag;
  for (const auto& [k, v] : n.attrs)
    out += " " + k + "=\"" + Escape(v, true) + "\"";
  out += ">";
  if (IsVoid(n.tag))
    return out;
  return out + SerializeChildren(n) + "</" + n.tag + ">";
}

// For these elements, "value" goes through ReadValue and WriteValue instead of the plain
// attribute.
bool HasLiveValue(const Node& n) {
  return n.tag == "input" || n.tag == "select" || n.tag == "textarea" || n.tag == "option" || n.tag == "button";
}

// Depth-first search that stops descending at each option, so options nested inside other elements
// such as optgroup are still found in document order.
void CollectOptions(Node* n, std::vector<Node*>& out) {
  for (const auto& k : n->kids)
    if (!k->text) {
      if (k->tag == "option")
        out.push_back(k.get());
      else
        CollectOptions(k.get(), out);
    }
}
// An option without a value attribute uses its text, as in HTML.
std::string OptionValue(const Node& o) {
  const std::string* v = o.Attr("value");
  return v ? *v : o.TextContent();
}

// Strings come back without quotes, and booleans as true or false. Numbers, arrays and objects
// come back as their JSON text (5 gives "5"), and null gives the empty string.
std::string AsText(const Json& v) {
  if (v.is_string())
    return v.get<std::string>();
  if (v.is_boolean())
    return v.get<bool>() ? "true" : "false";
  if (v.is_null())
    return "";
  return v.dump();
}
// "", "false" and "0" are false and any other string is true. A number is true unless zero. Null,
// arrays and objects are false.
bool AsBool(const Json& v) {
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    return !(s.empty() || s == "false" || s == "0");
  }
  if (v.is_boolean())
    return v.get<bool>();
  if (v.is_number())
    return v.get<double>() != 0;
  return false;
}

// A value set through "set" overrides the markup. Otherwise a select gives the value of its first
// option marked selected, else its first option, else empty.
std::string ReadValue(Node& n) {
  if (n.liveValue)
    return *n.liveValue;
  if (n.tag == "textarea")
    return n.TextContent();
  if (n.tag == "select") {
    std::vector<Node*> options;
    CollectOptions(&n, options);
    for (Node* o : options)
      if (o->Attr("selected"))
        return OptionValue(*o);
    return options.empty() ? "" : OptionValue(*options.front());
  }
  if (n.tag == "option")
    return OptionValue(n);
  const std::string* v = n.Attr("value");
  return v ? *v : "";
}

// Setting a select to a value that no option has leaves it empty rather than keeping the old
// value. Setting an option rewrites its value attribute. Other elements keep a live value, so
// getHtml still shows the original attribute.
void WriteValue(Node& n, const std::string& v) {
  if (n.tag == "select") {
    std::vector<Node*> options;
    CollectOptions(&n, options);
    bool found = std::any_of(options.begin(), options.end(), [&](Node* o) { return OptionValue(*o) == v; });
    n.liveValue = found ? v : "";
    return;
  }
  if (n.tag == "option") {
    n.SetAttr("value", v);
    return;
  }
  n.liveValue = v;
}

// Also true when n is the ancestor itself. insert uses it to refuse placing a node inside itself
// or its own subtree.
bool Contains(const Node* ancestor, const Node* n) {
  for (; n; n = n->parent)
    if (n == ancestor)
      return true;
  return false;
}

}  // namespace

// The root is a synthetic element that HandleOf never hands out, so ops cannot reach or remove it.
FakeDocument::FakeDocument(std::string url, const std::string& html) : url_(std::move(url)), root_(std::make_unique<Node>()) {
  root_->tag = "#document";
  Parse(html, root_.get());
}

FakeDocument::~FakeDocument() = default;

// Handles are assigned on first use and stay stable, so the same node always maps to the same
// handle. Null, text nodes and the root give 0.
Handle FakeDocument::HandleOf(Node* node) {
  if (!node || node->text || node == root_.get())
    return 0;
  auto it = handles_.find(node);
  if (it != handles_.end())
    return it->second;
  Handle h = nextHandle_++;
  handles_[node] = h;
  byHandle_[h] = node;
  return h;
}

// A target is either a handle number or {"ref": i}, which names the result of an earlier op in the
// same batch and is then read as a handle. Example: for the ops [byId x, get {e:{ref:0}}], the get
// acts on the element that byId found. A ref out of range, or a target that is not an integer,
// gives null.
Node* FakeDocument::Resolve(const Json& target, const std::vector<Json>& values) const {
  Json t = target;
  if (t.is_object() && t.contains("ref") && t["ref"].is_number_integer()) {
    auto i = t["ref"].get<int64_t>();
    t = i >= 0 && static_cast<size_t>(i) < values.size() ? values[static_cast<size_t>(i)] : Json();
  }
  if (!t.is_number_integer())
    return nullptr;
  auto it = byHandle_.find(t.get<Handle>());
  return it == byHandle_.end() ? nullptr : it->second;
}

// Depth-first in document order, so the first match wins when ids repeat.
Node* FakeDocument::FindById(Node* from, const std::string& id) const {
  for (const auto& k : from->kids) {
    if (k->text)
      continue;
    const std::string* v = k->Attr("id");
    if (v && *v == id)
      return k.get();
    if (Node* found = FindById(k.get(), id))
      return found;
  }
  return nullptr;
}

std::string FakeDocument::Resolve(const std::string& href) const {
  const std::string noFragment = url_.substr(0, url_.find('#'));
  if (href.find("://") != std::string::npos)
    return href;
  if (!href.empty() && href[0] == '#')
    return noFragment + href;
  const size_t scheme = url_.find("://");
  const size_t pathStart = url_.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  const std::string origin = url_.substr(0, pathStart);
  if (!href.empty() && href[0] == '/')
    return origin + href;
  const std::string noQuery = noFragment.substr(0, noFragment.find('?'));
  if (!href.empty() && href[0] == '?')
    return noQuery + href;
  return noQuery.substr(0, noQuery.rfind('/') + 1) + href;
}

DocResult FakeDocument::Run(const DocBatch& batch) {
  // batches_ counts every call, including those refused because the document is not live.
  ++batches_;
  if (!live_)
    return Failed(batch, kNoDocument, "");
  DocResult result;
  for (const Json& op : batch.Ops()) {
    Json v;
    // An op that throws yields null and the later ops still run. Each result is pushed before the
    // next op runs, so refs can reach it.
    try {
      v = RunOp(op, result.values);
    } catch (const std::exception&) {
      v = Json();
    }
    result.values.push_back(std::move(v));
  }
  return result;
}

Json FakeDocument::RunOp(const Json& op, const std::vector<Json>& values) {
  const std::string name = op.value("op", "");
  auto el = [&](const char* key) { return op.contains(key) ? Resolve(op[key], values) : nullptr; };
  if (name == "byId")
    return HandleOf(FindById(root_.get(), AsText(op.value("id", Json()))));
  if (name == "parent") {
    Node* n = el("e");
    // The root is never reported as a parent, so walking up from the top element gives 0.
    return n && n->parent && n->parent != root_.get() ? HandleOf(n->parent) : 0;
  }
  if (name == "next") {
    Node* n = el("e");
    if (!n || !n->parent)
      return 0;
    auto& sibs = n->parent->kids;
    auto it = std::find_if(sibs.begin(), sibs.end(), [&](const auto& k) { return k.get() == n; });
    for (++it; it != sibs.end(); ++it)
      if (!(*it)->text)
        return HandleOf(it->get());
    return 0;
  }
  if (name == "first") {
    Node* n = el("e");
    if (!n)
      return 0;
    auto kids = n->Elements();
    return kids.empty() ? 0 : HandleOf(kids.front());
  }
  if (name == "children") {
    Json out = Json::array();
    if (Node* n = el("e"))
      for (Node* k : n->Elements())
        out.push_back(HandleOf(k));
    return out;
  }
  if (name == "get") {
    Node* n = el("e");
    if (!n)
      return Json();
    const std::string attr = AsText(op.value("name", Json()));
    // For form elements "value" is the live or derived value. Elsewhere it is the attribute, or
    // null when the attribute is absent.
    if (attr == "value")
      return HasLiveValue(*n) ? Json(ReadValue(*n)) : (n->Attr("value") ? Json(*n->Attr("value")) : Json());
    // On an input, a checked state set through "set" overrides the attribute. Other elements
    // report only whether the attribute is present.
    if (attr == "checked")
      return n->tag == "input" && n->liveChecked ? *n->liveChecked : n->Attr("checked") != nullptr;
    if (attr == "disabled")
      return n->Attr("disabled") != nullptr;
    if (attr == "readonly")
      return n->Attr("readonly") != nullptr;
    if (attr == "class" || attr == "className")
      return n->Attr("class") ? *n->Attr("class") : std::string();
    // href is returned resolved against the document URL.
    if (attr == "href")
      return n->Attr("href") ? Json(Resolve(*n->Attr("href"))) : Json();
    return n->Attr(attr) ? Json(*n->Attr(attr)) : Json();
  }
  if (name == "set") {
    Node* n = el("e");
    if (!n)
      return false;
    const std::string attr = AsText(op.value("name", Json()));
    const Json value = op.value("value", Json());
    // On form elements "value" sets the live value. Elsewhere a null value removes the attribute.
    if (attr == "value") {
      if (HasLiveValue(*n))
        WriteValue(*n, AsText(value));
      else if (value.is_null())
        n->RemoveAttr("value");
      else
        n->SetAttr("value", AsText(value));
    } else if (attr == "checked" && n->tag == "input") {
      n->liveChecked = AsBool(value);
    } else if (attr == "checked" || attr == "disabled" || attr == "readonly") {
      // Boolean attributes are stored as presence: a true value adds the attribute (keeping any
      // existing text), and a false value removes it.
      if (AsBool(value))
        n->SetAttr(attr, n->Attr(attr) ? *n->Attr(attr) : std::string());
      else
        n->RemoveAttr(attr);
    } else if (attr == "class" || attr == "className") {
      n->SetAttr("class", AsText(value));
    } else if (value.is_null()) {
      n->RemoveAttr(attr);
    } else {
      n->SetAttr(attr, AsText(value));
    }
    return true;
  }
  if (name == "getHtml") {
    Node* n = el("e");
    return n ? Json(SerializeChildren(*n)) : Json();
  }
  if (name == "getText") {
    Node* n = el("e");
    return n ? Json(n->TextContent()) : Json();
  }
  if (name == "setHtml" || name == "setText") {
    Node* n = el("e");
    if (!n)
      return false;
    // Old children move to detached_, so their handles stay valid. Their parent is cleared, so
    // later parent or next ops on them give 0.
    for (auto& k : n->kids) {
      k->parent = nullptr;
      detached_.push_back(std::move(k));
    }
    n->kids.clear();
    const std::string text = AsText(op.value("value", Json()));
    // setHtml parses the text into the element. setText stores the text verbatim, and empty text
    // leaves no child at all.
    if (name == "setHtml") {
      Parse(text, n);
    } else if (!text.empty()) {
      auto t = std::make_unique<Node>();
      t->text = true;
      t->data = text;
      t->parent = n;
      n->kids.push_back(std::move(t));
    }
    return true;
  }
  if (name == "create") {
    const std::string tag = Lower(AsText(op.value("tag", Json())));
    // Tag names may hold only letters, digits and hyphens. Anything else gives handle 0 and makes
    // no node.
    if (tag.empty() || !std::all_of(tag.begin(), tag.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
      return 0;
    auto n = std::make_unique<Node>();
    n->tag = tag;
    Node* raw = n.get();
    // A created node starts detached and waits in detached_ until an insert places it.
    detached_.push_back(std::move(n));
    return HandleOf(raw);
  }
  if (name == "insert") {
    Node* parent = el("e");
    Node* child = el("child");
    Node* before = el("before");
    // Refuses a missing parent or child, a child that contains the parent (which would form a
    // cycle), a before node that is not a child of parent, and inserting a node before itself.
    if (!parent || !child || Contains(child, parent) || (before && before->parent != parent) || before == child)
      return false;
    std::unique_ptr<Node> owned;
    // The child is moved out of its current parent, or taken from detached_. A parentless node not
    // found in detached_ is refused.
    if (child->parent) {
      auto& sibs = child->parent->kids;
      auto it = std::find_if(sibs.begin(), sibs.end(), [&](const auto& k) { return k.get() == child; });
      owned = std::move(*it);
      sibs.erase(it);
    } else {
      auto it = std::find_if(detached_.begin(), detached_.end(), [&](const auto& k) { return k.get() == child; });
      if (it == detached_.end())
        return false;
      owned = std::move(*it);
      detached_.erase(it);
    }
    owned->parent = parent;
    // Without a before node, the child goes last.
    auto pos = before ? std::find_if(parent->kids.begin(), parent->kids.end(), [&](const auto& k) { return k.get() == before; })
                      : parent->kids.end();
    parent->kids.insert(pos, std::move(owned));
    return true;
  }
  if (name == "remove") {
    Node* n = el("e");
    if (!n || !n->parent)
      return false;
    auto& sibs = n->parent->kids;
    auto it = std::find_if(sibs.begin(), sibs.end(), [&](const auto& k) { return k.get() == n; });
    // A removed node stays alive in detached_, so it can be inserted again under its old handle.
    n->parent = nullptr;
    detached_.push_back(std::move(*it));
    sibs.erase(it);
    return true;
  }
  if (name == "url")
    return url_;
  // Reports focused_ only while an element with that id exists.
  if (name == "activeId")
    return focused_.empty() || !FindById(root_.get(), focused_) ? std::string() : focused_;
  // Every call is recorded before the lookup, whether or not the function exists. The code tells
  // apart a missing function, a returned value and an exception, and the exception's message is
  // passed on.
  if (name == "call") {
    const std::string fn = AsText(op.value("fn", Json()));
    std::vector<std::string> args;
    if (op.contains("args") && op["args"].is_array())
      for (const Json& a : op["args"])
        args.push_back(AsText(a));
    std::vector<std::string> call{fn};
    call.insert(call.end(), args.begin(), args.end());
    calls_.push_back(std::move(call));
    auto it = functions_.find(fn);
    if (it == functions_.end())
      return Json{{"code", kNotAFunction}};
    try {
      return Json{{"code", kScriptOk}, {"value", it->second(args)}};
    } catch (const std::exception& e) {
      return Json{{"code", kScriptFailed}, {"message", e.what()}};
    }
  }
  // Unknown op names give null.
  return Json();
}

// Builds the events a click would produce. There is always a click with the element's id and
// class. A navigate is added only when the nearest element with an href, the clicked element
// itself or an enclosing <a>, has a # in that href. A link without # gives no navigate, and an
// element missing from the tree gives no events.
std::vector<Json> FakeDocument::ClickEvents(const std::string& id) const {
  std::vector<Json> out;
  Node* n = FindById(root_.get(), id);
  if (!n)
    return out;
  out.push_back(Json{{"ev", "click"}, {"id", id}, {"className", n->Attr("class") ? *n->Attr("class") : ""}});
  for (Node* a = n; a; a = a->parent)
    if (a->tag == "a" && a->Attr("href")) {
      if (a->Attr("href")->find('#') != std::string::npos)
        out.push_back(Json{{"ev", "navigate"}, {"url", Resolve(*a->Attr("href"))}});
      break;
    }
  return out;
}

}  // namespace Gui
