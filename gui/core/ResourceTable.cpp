// The fixed table of served files.
#include "gui/core/ResourceTable.h"

namespace Gui {

ResourceTable ResourceTable::Embedded() {
  ResourceTable table;
  for (const EmbeddedResource& r : EmbeddedResources())
    table.Add(std::string(r.path), std::string(r.contentType), std::string(r.body));
  return table;
}

void ResourceTable::Add(std::string path, std::string contentType, std::string body) {
  // Assignment through operator[] means a repeated path replaces the earlier entry: the last one
  // added wins.
  entries_[std::move(path)] = Entry{std::move(contentType), std::move(body)};
}

const ResourceTable::Entry* ResourceTable::Find(std::string_view path) const {
  // Null for an unknown path. The pointer points into the table and must not outlive it.
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : &it->second;
}

}  // namespace Gui
