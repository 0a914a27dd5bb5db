#include "cache/Dircache.h"

#include <gtest/gtest.h>

TEST(DirCache, RecordsLooksUpAndRetires) {
  auto* cache = new TDirCache;
  cache->AddEntry(u"/a/", u"x.txt", false, 7, 10, 0);
  cache->AddEntry(u"/a/", u"sub", true, 0, 0, 0);
  cache->MarkListed(u"/a/sub/");  // empty directory: an empty listing
  cache->AddEntry(u"/b/", u"y", false, 1, 2, 3);
  cache->EraseDir(u"/b/");  // a cancelled walk keeps nothing
  {
    auto l = cache->LookupAndLock(u"/a/");
    ASSERT_TRUE(l);
    ASSERT_EQ(l->size(), 2u);
    EXPECT_EQ((*l)[0].name, u"x.txt");
    EXPECT_EQ((*l)[0].timeStamp, 7u);
    EXPECT_TRUE((*l)[1].isDirectory);
  }
  {
    auto l = cache->LookupAndLock(u"/a/sub/");
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->empty());
  }
  EXPECT_FALSE(cache->LookupAndLock(u"/b/"));
  EXPECT_FALSE(cache->LookupAndLock(u"/A/"));  // paths are case-sensitive

  cache->AddRef();  // a running walk still holds it
  cache->Retire();  // the slot lets go: no lookups any more, object alive
  EXPECT_FALSE(cache->LookupAndLock(u"/a/"));
  cache->Release();  // the last reference deletes it (ASan checks the rest)
}
