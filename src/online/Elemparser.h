// A declarative reader of XML replies: a caller names the elements it wants
// and where their text goes, runs one request, and finds the texts filled in.
// Element names are compared as UTF-8 bytes, exactly; an entry registered
// under "*" matches any element.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commonLib/uxstr.h"
#include "netreq.h"

class TElemList;

// An item for one element: kind 1 = list, 2 = text.
class TElemItemBase {
 public:
  enum Kind { kList = 1, kText = 2 };
  explicit TElemItemBase(Kind kind) : m_kind(kind) {}
  virtual ~TElemItemBase() = default;
  TElemItemBase(const TElemItemBase&) = delete;
  TElemItemBase& operator=(const TElemItemBase&) = delete;

  Kind GetKind() const noexcept { return m_kind; }
  // The element started: a text item empties its string.
  virtual void Begin() {}
  virtual void Append(std::u16string_view) {}
  // The element's attribute of this name goes into text.
  void AddAttribute(const std::string& name, __uxstrW* text);
  bool WantsAttributes() const noexcept { return !m_attributes.empty(); }
  void SetAttribute(const std::string& name, std::u16string_view value);

 private:
  Kind m_kind;
  std::map<std::string, __uxstrW*> m_attributes;  // caller-owned strings
};

// A text item whose text goes into a caller-owned string.
class TElemItemTNStrW : public TElemItemBase {
 public:
  explicit TElemItemTNStrW(__uxstrW* target) : TElemItemBase(kText), m_target(target) {}
  void Begin() override { m_target->clear(); }
  void Append(std::u16string_view text) override { m_target->append(text); }

 private:
  __uxstrW* m_target;
};

// An ordered list of (element name, item) pairs.
class TElemList {
 public:
  TElemList() = default;
  virtual ~TElemList() = default;
  TElemList(const TElemList&) = delete;
  TElemList& operator=(const TElemList&) = delete;

  TElemItemBase* Add(std::string name, std::unique_ptr<TElemItemBase> item);
  // The first item registered under name, else under "*", else null.
  TElemItemBase* Find(const std::string& name) const;
  // One occurrence of the element that opened this list has ended.
  virtual void OccurrenceEnded() {}

  TElemList* parent = nullptr;

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TElemItemBase>>> m_items;
};

// A list for a repeated element: the callback runs as each occurrence ends.
class TElemListMulti : public TElemList {
 public:
  using Callback = void (*)(void* user);
  TElemListMulti(Callback callback, void* user) : m_callback(callback), m_user(user) {}
  void OccurrenceEnded() override {
    if (m_callback) m_callback(m_user);
  }

 private:
  Callback m_callback;
  void* m_user;
};

// A list item: owns the list of its child elements.
class TElemItemList : public TElemItemBase {
 public:
  explicit TElemItemList(std::unique_ptr<TElemList> list) : TElemItemBase(kList), m_list(std::move(list)) {}
  TElemList* List() const noexcept { return m_list.get(); }

 private:
  std::unique_ptr<TElemList> m_list;
};

class TElemParser {
 public:
  TElemParser();
  TElemParser(const TElemParser&) = delete;
  TElemParser& operator=(const TElemParser&) = delete;

  // Registrations go into the current registration list.
  TElemItemBase* Register(const std::string& name, __uxstrW* text);
  // Adds a list for a repeated element and registers into it until EndList.
  TElemListMulti* RegisterList(const std::string& name, TElemListMulti::Callback callback, void* user);
  void EndList();

  // The table for the library; the user value is this parser.
  const XmlSaxCallbacks* Table() const noexcept { return &m_table; }
  // Back to the root before a parse.
  void Restart();

  // The SAX events (public for tests).
  int StartElement(std::u16string_view name);
  void EndElement();
  void Characters(std::u16string_view text);
  void Attribute(std::u16string_view name, std::u16string_view value);

 private:
  TElemList m_root;
  TElemList* m_registering;              // where Register adds
  TElemList* m_current;                  // where start-of-element looks
  TElemItemBase* m_receiving = nullptr;  // gets characters
  TElemItemBase* m_attributesFor = nullptr;
  int m_depth = 0;
  std::vector<std::pair<TElemList*, int>> m_open;  // lists opened, with the depth that opened them
  XmlSaxCallbacks m_table{};
};
