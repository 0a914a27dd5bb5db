#include "engine/Srchdef.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <new>

#include "commonLib/longpath.h"
#include "commonLib/prgcommon.h"

TCharCodeId CodeFromFlags(SearchFlags flags) noexcept {
  switch (flags & sfCodeMask) {
    case sfCodeAnsi: return ccDefault;
    case sfCodeUTF8: return ccUTF8;
    case sfCodeUTF16LE: return ccUTF16LE;
    case sfCodeEUCJP: return ccEUCJP;
    case sfCodeJIS: return ccJIS;
    case sfCodeUTF16BE: return ccUTF16BE;
    default: return 0;
  }
}

TRequestCheck CheckSearchRequest(const __uxstrW& pattern, const __uxstrW& directories, SearchFlags flags) {
  if (pattern.empty()) return TRequestCheck::NoPattern;
  if (pattern.size() == 1 && !(flags & (sfExplicit | sfRegExp | sfSpecial))) return TRequestCheck::NoPattern;
  // Searched whole or not at all: a cut pattern gives false hits.
  if (pattern.size() > kMaxPatternLength) return TRequestCheck::PatternTooLong;
  if (directories.empty()) return TRequestCheck::BadDirectory;
  if (directories.find(u';') == __uxstrW::npos) {
    struct stat st {};
    // Bytes of the name that are not UTF-8 travel as the units PathToNative
    // gives back.
    if (StatLongPath(PathToNative(directories), st) != 0) return TRequestCheck::BadDirectory;
  }
  return TRequestCheck::Ok;
}

namespace {

// Small texts share blocks that grow from 512 bytes to 32 KiB; a text of
// more than 4 KiB gets a block of its own, so no block is left mostly empty.
constexpr std::size_t kFirstBlock = 512;
constexpr std::size_t kLargestBlock = 32768;
constexpr std::size_t kOwnBlock = 4096;

}  // namespace

const TStringList& TFileLocItem::NoLines() noexcept {
  static const TStringList none;
  return none;
}

__uxstrW TFileLocItem::Text() const { return Text(0, TextLength()); }

__uxstrW TFileLocItem::Text(std::size_t pos, std::size_t n) const {
  const std::size_t size = TextLength();
  if (pos >= size) return __uxstrW();
  n = std::min(n, size - pos);
  if (m_textSize & kWide) return __uxstrW(static_cast<const char16_t*>(m_text) + pos, n);
  const auto* bytes = static_cast<const unsigned char*>(m_text) + pos;
  __uxstrW out(n, u'\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = bytes[i];
  return out;
}

TTextBlock* TTextBlock::Make(std::size_t units, std::size_t refs) {
  void* room = ::operator new(sizeof(TTextBlock) + units * sizeof(char16_t));
  return new (room) TTextBlock(refs);
}

void TTextBlock::Release(std::size_t n) noexcept {
  if (m_refs.fetch_sub(n, std::memory_order_acq_rel) != n) return;
  this->~TTextBlock();
  ::operator delete(this);
}

TFoundText::TFoundText(std::u16string_view text) {
  if (text.empty()) return;
  TTextBlock* block = TTextBlock::Make(text.size(), 1);
  std::copy(text.begin(), text.end(), block->Units());
  m_block = block;
  m_data = block->Units();
  m_size = text.size();
  m_alone = 1;
}

void TFoundTextPool::Retire() noexcept {
  if (m_block) m_block->Release(m_credit);
  m_block = nullptr;
  m_credit = 0;
}

char16_t* TFoundTextPool::Room(std::size_t units) {
  if (!m_block || kBlockUnits - m_used < units) {
    // The old block lives on in the records that point into it.
    Retire();
    m_block = TTextBlock::Make(kBlockUnits, kBlockUnits + 1);
    m_credit = kBlockUnits + 1;
    m_used = 0;
  }
  return m_block->Units() + m_used;
}

TFoundText TFoundTextPool::Add(std::u16string_view text) {
  if (text.empty()) return {};
  if (text.size() > kAloneUnits) return TFoundText(text);
  char16_t* at = Room(text.size());
  std::copy(text.begin(), text.end(), at);
  return Take(at, text.size());
}

TFoundText TFoundTextPool::AddUtf8(std::string_view bytes) {
  if (bytes.size() > kAloneUnits) {
    // Decoded straight into a block of its own, sized by the bytes: the
    // pages past the units written are never touched, so a long line costs
    // its text once, not a zero-filled worst case and a copy besides.
    TTextBlock* block = TTextBlock::Make(bytes.size(), 1);
    const std::size_t n = DecodeUtf8Units(bytes, block->Units());
    if (n == 0) {
      block->Release();
      return {};
    }
    return TFoundText(block, block->Units(), n, true);
  }
  char16_t* at = Room(bytes.size());
  const std::size_t n = DecodeUtf8Units(bytes, at);
  if (n == 0) return {};
  return Take(at, n);
}

std::u16string_view TFileLocItem::TextView(__uxstrW& scratch) const {
  if (m_textSize & kWide) return {static_cast<const char16_t*>(m_text), TextLength()};
  // Widened into the scratch's room: a printer calls this for every hit.
  const auto* bytes = static_cast<const unsigned char*>(m_text);
  scratch.assign(bytes, bytes + TextLength());
  return scratch;
}

TFileLocItem& THitList::AddOwned(TFoundText&& text) {
  if (text.size() * sizeof(char16_t) <= kOwnBlock || text.size() > TFileLocItem::kSizeMask || !text.Alone())
    return Add(text.View());
  const TFoundText& kept = m_adopted.emplace_back(std::move(text));
  TFileLocItem& hit = m_hits.emplace_back();
  hit.m_text = kept.View().data();
  hit.m_textSize = static_cast<std::uint32_t>(kept.size()) | TFileLocItem::kWide;
  return hit;
}

TFileLocItem& THitList::AddShared(TFoundText&& text) {
  if (text.empty() || !text.HasBlock() || text.size() > TFileLocItem::kSizeMask) return Add(text.View());
  const std::u16string_view units = text.View();
  // Hits of a file come from one worker's blocks in turn: a block is
  // held once for the run of hits in it (the other texts of the run let
  // theirs go).
  if (m_adopted.empty() || !m_adopted.back().SharesBlock(text)) m_adopted.push_back(std::move(text));
  TFileLocItem& hit = m_hits.emplace_back();
  hit.m_text = units.data();
  hit.m_textSize = static_cast<std::uint32_t>(units.size()) | TFileLocItem::kWide;
  return hit;
}

void* THitList::Allocate(std::size_t bytes, std::size_t align) {
  if (bytes > kOwnBlock) {
    m_blocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(bytes));
    return m_blocks.back().get();  // the small block being filled stays m_free's
  }
  const std::size_t skip = (align - reinterpret_cast<std::uintptr_t>(m_free) % align) % align;
  if (!m_free || m_left < skip + bytes) {
    m_nextBlock = std::clamp(m_nextBlock * 2, kFirstBlock, kLargestBlock);
    const std::size_t size = std::max(m_nextBlock, bytes);
    m_blocks.push_back(std::make_unique_for_overwrite<unsigned char[]>(size));
    m_free = m_blocks.back().get();
    m_left = size;
  } else {
    m_free += skip;
    m_left -= skip;
  }
  void* at = m_free;
  m_free += bytes;
  m_left -= bytes;
  return at;
}

TFileLocItem& THitList::Add(std::u16string_view text) {
  TFileLocItem& hit = m_hits.emplace_back();
  // Lines longer than the size field holds are not kept whole (a line is
  // at most 256 MiB, so this never cuts in practice).
  text = text.substr(0, TFileLocItem::kSizeMask);
  if (text.empty()) return hit;
  const bool narrow = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x100; });
  if (narrow) {
    auto* to = static_cast<unsigned char*>(Allocate(text.size(), 1));
    for (std::size_t i = 0; i < text.size(); ++i) to[i] = static_cast<unsigned char>(text[i]);
    hit.m_text = to;
    hit.m_textSize = static_cast<std::uint32_t>(text.size());
  } else {
    auto* to = static_cast<char16_t*>(Allocate(text.size() * sizeof(char16_t), alignof(char16_t)));
    std::copy(text.begin(), text.end(), to);
    hit.m_text = to;
    hit.m_textSize = static_cast<std::uint32_t>(text.size()) | TFileLocItem::kWide;
  }
  return hit;
}

void THitList::TakeRoom(THitList& from) noexcept {
  from.m_hits.clear();
  if (m_hits.empty() && from.m_hits.capacity() > m_hits.capacity() && from.m_hits.capacity() <= kKeptRoom)
    m_hits.swap(from.m_hits);
  from.Clear();
}

void THitList::Compact() { m_hits.shrink_to_fit(); }

void THitList::Clear() noexcept {
  std::vector<TFileLocItem>().swap(m_hits);
  std::vector<std::unique_ptr<unsigned char[]>>().swap(m_blocks);
  std::vector<TFoundText>().swap(m_adopted);
  m_free = nullptr;
  m_left = 0;
  m_nextBlock = 0;
}
