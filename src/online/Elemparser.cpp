/*
 * Turns SAX events into text in caller-owned strings by way of a tree of registered items. The
 * free functions below are the library's callbacks: they cast the user value back to the parser
 * and make views of pointer and length pairs. Registration grows the tree at m_registering, while
 * parsing walks it with m_current, so the two cursors move independently. A matched list element
 * moves m_current down into its list, and the matching end runs the list's callback and moves it
 * back up. Restart belongs before each parse, because depth and open lists persist between events.
 */
#include "online/Elemparser.h"

#include "commonLib/prgcommon.h"

void TElemItemBase::AddAttribute(const std::string& name, __uxstrW* text) { m_attributes[name] = text; }

void TElemItemBase::SetAttribute(const std::string& name, std::u16string_view value) {
  auto it = m_attributes.find(name);
  if (it != m_attributes.end()) it->second->assign(value);
}

TElemItemBase* TElemList::Add(std::string name, std::unique_ptr<TElemItemBase> item) {
  m_items.emplace_back(std::move(name), std::move(item));
  return m_items.back().second.get();
}

TElemItemBase* TElemList::Find(const std::string& name) const {
  for (const auto& [key, item] : m_items)
    if (key == name) return item.get();
  // Wildcards get a second pass, so a "*" registered first does not hide an exact name registered
  // after it.
  for (const auto& [key, item] : m_items)
    if (key == "*") return item.get();
  return nullptr;
}

namespace {

std::string NameOf(const char16_t* name, int length) {
  if (!name || length <= 0) return {};
  return std::string(WideToUtf8(std::u16string_view(name, static_cast<std::size_t>(length))));
}

TElemParser& Parser(void* user) { return *static_cast<TElemParser*>(user); }

int OnStart(void* user, const char16_t* name, int length) {
  return Parser(user).StartElement(std::u16string_view(name, name ? static_cast<std::size_t>(length) : 0));
}
void OnEnd(void* user, const char16_t*, int) { Parser(user).EndElement(); }
void OnCharacters(void* user, const char16_t* text, int length) {
  if (text && length > 0) Parser(user).Characters(std::u16string_view(text, static_cast<std::size_t>(length)));
}
void OnAttribute(void* user, int, const char16_t* name, int nameLength, const char16_t* value, int valueLength) {
  Parser(user).Attribute(std::u16string_view(name, name ? static_cast<std::size_t>(nameLength) : 0),
                         std::u16string_view(value, value ? static_cast<std::size_t>(valueLength) : 0));
}

}  // namespace

TElemParser::TElemParser() : m_registering(&m_root), m_current(&m_root) {
  m_table.startElement = OnStart;
  m_table.endElement = OnEnd;
  m_table.characters = OnCharacters;
  m_table.attribute = OnAttribute;
  // The table holds this object's address, which a copied parser would leave pointing at the old
  // one.
  m_table.user = this;
}

TElemItemBase* TElemParser::Register(const std::string& name, __uxstrW* text) {
  return m_registering->Add(name, std::make_unique<TElemItemTNStrW>(text));
}

TElemListMulti* TElemParser::RegisterList(const std::string& name, TElemListMulti::Callback callback, void* user) {
  auto list = std::make_unique<TElemListMulti>(callback, user);
  TElemListMulti* raw = list.get();
  raw->parent = m_registering;
  m_registering->Add(name, std::make_unique<TElemItemList>(std::move(list)));
  m_registering = raw;
  return raw;
}

void TElemParser::EndList() {
  // The root has no parent, so a surplus EndList leaves registration at the root.
  if (m_registering->parent) m_registering = m_registering->parent;
}

void TElemParser::Restart() {
  m_current = &m_root;
  m_receiving = nullptr;
  m_attributesFor = nullptr;
  m_depth = 0;
  m_open.clear();
}

int TElemParser::StartElement(std::u16string_view name) {
  // Unregistered elements count too, otherwise an end tag could not be matched to the list it
  // closes. For a list opened at depth 2, a child's end at depth 3 is passed over and the end at
  // depth 2 closes it.
  ++m_depth;
  m_attributesFor = nullptr;
  TElemItemBase* item = m_current->Find(NameOf(name.data(), static_cast<int>(name.size())));
  // m_current stays as it is, so elements nested in an unregistered one are still looked up in the
  // same list.
  if (!item) return 0;
  if (item->GetKind() == TElemItemBase::kList) {
    m_open.emplace_back(m_current, m_depth);
    m_current = static_cast<TElemItemList*>(item)->List();
  } else {
    item->Begin();
    m_receiving = item;
  }
  if (!item->WantsAttributes()) return 0;
  m_attributesFor = item;
  return 1;
}

void TElemParser::EndElement() {
  m_receiving = nullptr;
  m_attributesFor = nullptr;
  if (!m_open.empty() && m_open.back().second == m_depth) {
    // The callback has to take the values now: the next occurrence writes into the same strings.
    m_current->OccurrenceEnded();
    m_current = m_open.back().first;
    m_open.pop_back();
  }
  if (m_depth > 0) --m_depth;
}

void TElemParser::Characters(std::u16string_view text) {
  if (m_receiving) m_receiving->Append(text);
}

void TElemParser::Attribute(std::u16string_view name, std::u16string_view value) {
  if (m_attributesFor) m_attributesFor->SetAttribute(NameOf(name.data(), static_cast<int>(name.size())), value);
}
