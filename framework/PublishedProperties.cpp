/*
 * Keeps one lock-guarded map from each class to its parent and its properties, and builds an
 * object's list by following parent links from its dynamic class.
 */
#include "framework/PublishedProperties.h"

#include <map>
#include <mutex>

namespace kal::fw {

namespace {

struct ClassTable {
  std::type_index Parent;
  std::vector<TPropInfo> Props;
};

struct Tables {
  std::mutex Lock;
  std::map<std::type_index, ClassTable> ByClass;
};

Tables& AllTables() {
  static Tables tables;
  return tables;
}

}  // namespace

void TPublishedProperties::Register(std::type_index cls, std::type_index parent,
                                    std::vector<TPropInfo> props) {
  Tables& t = AllTables();
  std::lock_guard guard(t.Lock);
  t.ByClass.insert_or_assign(cls, ClassTable{parent, std::move(props)});
}

std::vector<const TPropInfo*> TPublishedProperties::Of(const TObject& object) {
  Tables& t = AllTables();
  std::lock_guard guard(t.Lock);
  // Walk up to the root, then list the root's properties first.
  std::vector<const ClassTable*> chain;
  std::type_index cls = typeid(object);
  for (auto it = t.ByClass.find(cls); it != t.ByClass.end(); it = t.ByClass.find(cls)) {
    chain.push_back(&it->second);
    // The walk stops at a class with no table, at a class that names itself as its parent, or
    // after 65 tables, so a cycle of parent links cannot loop forever.
    if (it->second.Parent == cls || chain.size() > 64) break;
    cls = it->second.Parent;
  }
  std::vector<const TPropInfo*> props;
  // The chain is read in reverse, so for TFoo under TBase the list gives TBase's properties first,
  // then TFoo's.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (const TPropInfo& p : (*it)->Props) props.push_back(&p);
  }
  return props;
}

}  // namespace kal::fw
