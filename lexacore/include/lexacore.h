/* lexacore: the dictionary engine. Flat C interface; every text is a
 * NUL-terminated UTF-16 string (char16_t), file paths too. Functions return 1
 * for success and 0 for failure unless noted; after a failure
 * LXGetErrorCode tells why. No function lets a C++ exception escape. */
#ifndef LEXACORE_H
#define LEXACORE_H

#include <stdint.h>
#ifdef __cplusplus
#include <cstddef>
#else
#include <stddef.h>
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define LX_API __attribute__((visibility("default")))
#else
#define LX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LXHandleRec* LXHandle;
typedef struct LXObjectRec* LXObject;
typedef struct LXStringRec* LXString;

#define LX_MAX_OBJECTS 16

/* Record data exchanged with callers. On output every text pointer is
 * non-null and stays valid until the next call on the same handle. On input a
 * null text is an empty text; the word must not be empty. */
typedef struct LXWordData {
  const char16_t* word;
  const char16_t* translation;
  const char16_t* example;
  const char16_t* pronunciation;
  uint8_t reserved[16];
  uint32_t attr;   /* level in bits 0-3, marks in bits 5 and 6 */
  uint32_t objnum; /* number of entries used in obj */
  LXObject obj[LX_MAX_OBJECTS];
} LXWordData;

/* Options of LXOpenEx. */
#define LXOPEN_READONLY 0x1u
#define LXOPEN_NETLOCAL 0x2u /* local copy of a network shared dictionary */
#define LXOPEN_NETOPT 0x4u
typedef struct LXOpenOptions {
  uint32_t flags;
  const char16_t* server_url;
  const char16_t* text;
  int32_t number;
  const char16_t* user_id;
  const char16_t* dict_id; /* 16 hex digits: overwrites the header's identifier */
} LXOpenOptions;

/* Header fields of a dictionary file (LXGetHeaderInfo). */
typedef struct LXHeaderInfo {
  uint32_t size; /* set by the caller to sizeof(LXHeaderInfo) */
  uint16_t version;
  uint16_t block_size;
  uint32_t word_count;
  uint32_t index_count;
  uint32_t index_blocks;
  uint32_t data_blocks;
  uint32_t ext_header_size;
  uint32_t update_count;
  uint32_t lang_proc_id;
  uint8_t dict_type;
  uint8_t dict_id[8];
  char16_t title[40];
} LXHeaderInfo;

/* Result of LXDicCheck. */
typedef struct LXCheckReport {
  uint32_t size; /* set by the caller to sizeof(LXCheckReport) */
  uint32_t words;
  uint32_t index_entries;
  uint32_t data_blocks;
  uint32_t used_blocks;
  uint32_t free_blocks;
  uint32_t lost_blocks; /* neither used nor in the free chain: space only */
  int32_t error;        /* 0 when consistent */
  char message[160];
} LXCheckReport;

/* Error codes (LXGetErrorCode). */
enum {
  LXERR_NONE = 0, LXERR_FILE_NOT_FOUND = 1, LXERR_INDEX_MEMORY = 2, LXERR_FULL = 3, LXERR_WRITE = 4,
  LXERR_READ = 5, LXERR_SEEK = 6, LXERR_NOT_READY = 7, LXERR_OPEN_READONLY = 8, LXERR_ACCESS = 9,
  LXERR_TOO_MANY_FILES = 10, LXERR_MEMORY = 11, LXERR_CANNOT_OPEN = 16, LXERR_SHARING = 17,
  LXERR_BAD_FORMAT = 18, LXERR_HEADER_SIZE = 19, LXERR_SYSTEM = 20, LXERR_READONLY = 23,
  LXERR_DICT_TYPE = 28, LXERR_TOO_LARGE = 29, LXERR_DAMAGED = 31, LXERR_BAD_NAME = 35, LXERR_BAD_WORD = 37,
  LXERR_LANG_PROC = 39, LXERR_NET = 41, LXERR_CHANGED = 44, LXERR_NOT_OPEN = 98, LXERR_OTHER = 99
};

/* Library and handle */
LX_API int LXGetVersion(void);
LX_API int LXIsLexa(const char16_t* path);
LX_API LXHandle LXCreateHandle(void);
LX_API void LXDeleteHandle(LXHandle h);
LX_API int LXSetCodePage(LXHandle h, int a, int b, int c, int d);
LX_API int LXGetErrorCode(LXHandle h);
LX_API const char16_t* LXGetErrorMessage(int code);

/* Open and header */
LX_API int LXOpen(LXHandle h, const char16_t* path, int read_only);
LX_API int LXOpenEx(LXHandle h, const char16_t* path, const LXOpenOptions* options);
LX_API int LXCreate(LXHandle h, const char16_t* path, const void* options);
LX_API int LXClose(LXHandle h);
LX_API int LXSetFastMode(LXHandle h, int on);
LX_API const uint8_t* LXGetHeader(LXHandle h);
LX_API const char16_t* LXGetFileName(LXHandle h);
LX_API int LXGetHeaderInfo(const char16_t* path, LXHeaderInfo* info);
LX_API int LXGetDicVersion(LXHandle h);

/* Extended header */
LX_API int LXGetExtHeaderInt(LXHandle h, const char16_t* name, int default_value);
LX_API int LXSetExtHeaderInt(LXHandle h, const char16_t* name, int value);
LX_API int LXGetExtHeaderStr(LXHandle h, const char16_t* name, LXString out);
LX_API int LXSetExtHeaderStr(LXHandle h, const char16_t* name, const char16_t* value);
LX_API int LXDeleteExtHeader(LXHandle h, const char16_t* name);

/* Counts: all three give the number of entries (-1 when none is open) */
LX_API int LXGetWordNum(LXHandle h);
LX_API int LXGetNumWord(LXHandle h);
LX_API int LXGetIndexNum(LXHandle h);

/* Entries */
LX_API int LXFind(LXHandle h, const char16_t* word, LXWordData* data);
LX_API int LXRecord(LXHandle h, const LXWordData* data);
LX_API int LXUpdate(LXHandle h, const LXWordData* data);
LX_API int LXErase(LXHandle h, const char16_t* word);
LX_API int LXRename(LXHandle h, const char16_t* from, const char16_t* to);
LX_API int LXChangeJapa(LXHandle h, const char16_t* word, const char16_t* translation);
LX_API int LXChangeExp(LXHandle h, const char16_t* word, const char16_t* example);

/* Attributes */
LX_API int LXSetAttr(LXHandle h, const char16_t* word, int value);
LX_API int LXChangeAttr(LXHandle h, const char16_t* word, int value, int mask);
LX_API int LXChangeLevel(LXHandle h, const char16_t* word, int level);
LX_API int LXAddLevel(LXHandle h, const char16_t* word, int delta, int min_level, int max_level);

/* Cursor */
LX_API int LXInitSearch(LXHandle h, const char16_t* text, int flags);
LX_API int LXSetAllSearch(LXHandle h, int unused, int flags);
LX_API int LXInitIncSearch(LXHandle h, const char16_t* text);
LX_API int LXJumpAS(LXHandle h, const char16_t* word, int backward, int inclusive); /* 0 or -1 */
LX_API int LXGetNextSearch(LXHandle h, LXWordData* data); /* 1, 0 (call again), -2 end, -1 error */
LX_API int LXGetPrevSearch(LXHandle h, LXWordData* data);
LX_API int LXBSearch(LXHandle h, const char16_t* word, LXWordData* data);
LX_API int LXInitScan(LXHandle h);
LX_API int LXDirectJump(LXHandle h, int n);
LX_API int LXGetPercent(LXHandle h);

/* Objects: binary data carried by an entry (stored uncompressed). */
LX_API LXObject LXCreateObject(LXHandle h, int type);
LX_API void LXDeleteObject(LXObject obj);
LX_API int LXGetObjectType(LXObject obj);
LX_API int LXGetObjectId(LXObject obj);
LX_API int LXGetLengthBinary(LXObject obj);
LX_API int LXGetDataBinary(LXObject obj, void* buf, int size);
LX_API int LXSetDataBinary(LXObject obj, const void* data, int size);
LX_API int LXGetExtraData(LXObject obj, void* buf, int size);
LX_API int LXGetObjTitle(LXObject obj, char16_t* buf, int size);
LX_API int LXSetObjTitle(LXObject obj, const char16_t* title);
LX_API int LXGetDataFileLink(LXObject obj, char16_t* buf, int size);
LX_API int LXSetDataFileLink(LXObject obj, const char16_t* path);
LX_API int LXGetFileLinkName(LXObject obj, char16_t* buf, int size);
LX_API int LXSetFileLinkName(LXObject obj, const char16_t* path);
LX_API int LXGetOleObjParam(LXObject obj, void* buf, int size);
LX_API int LXGetOleObjData(LXObject obj, void* buf, int size);
LX_API int LXSetOleObj(LXObject obj, const void* data, int size);
LX_API int LXSetDataPCMLINK(LXObject obj, const char16_t* path);
LX_API int LXBitmapToDIB(LXObject obj, void* buf, int size);

/* Maintenance */
LX_API int LXQueryRecord(LXHandle h, const char16_t* word, LXWordData* data);
LX_API int LXDicCheck(LXHandle h, LXCheckReport* report);
LX_API int LXOptimize(LXHandle h);
LX_API int LXSetDivRatio(LXHandle h, int ratio);

/* Network shared dictionaries: not supported by this build (error 41). */
LX_API int LXGetNetError(LXHandle h);
LX_API int LXSetNetError(LXHandle h, int code);
LX_API int LXNetControl(LXHandle h, int command, void* param);
LX_API int LXSetNetSyncHandler(LXHandle h, void* handler, void* context);
LX_API int LXGetPendingList(LXHandle h, void* buf, int size);

/* Strings */
LX_API LXString LXCreateString(void);
LX_API void LXDeleteString(LXString s);
LX_API int LXSetString(LXString s, const char16_t* text);
LX_API const char16_t* LXGetString(LXString s);
LX_API int LXGetStringLength(LXString s);

#ifdef __cplusplus
}
#endif

#endif /* LEXACORE_H */
