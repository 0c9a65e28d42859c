// The wire between KQ and the engine: the engine's class name, message
// numbers, copy-data ids, the byte layouts of the query, reply and run-count
// records and the codes they carry (sort ids, field bits, attribute bits).
// Shared by kq and kestrin: whatever both must agree on is written here once.
// All integers little-endian (platform/little_endian.h); text UTF-16LE.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/little_endian.h"

// The engine's window class: the base name, followed by "_(" NAME ")" for a
// named instance. A client looks the class up in a buffer of 260 units, so a
// longer name is cut after 259 units, and the engine serves that cut name.
constexpr char16_t kEngineClassName[] = u"KESTRIN_TASKBAR_NOTIFICATION";
constexpr size_t kClassNameUnits = 259;
// The class of the client's hidden reply window.
constexpr char16_t kReplyWindowClassName[] = u"IPCTEST";

// Writes the engine's class name for instance (empty: the default engine),
// cut after kClassNameUnits and terminated.
inline void engine_class_name(const char16_t* instance, char16_t (&out)[kClassNameUnits + 1]) {
  size_t at = 0;
  auto append = [&](const char16_t* text) {
    while (at < kClassNameUnits && *text) out[at++] = *text++;
  };
  append(kEngineClassName);
  if (instance[0]) {
    append(u"_(");
    append(instance);
    append(u")");
  }
  out[at] = 0;
}

constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_COPYDATA = 0x004A;

// Probes: WM_USER with the probe number in wParam.
constexpr uint64_t kProbeVersionMajor = 0;  // answers >= 1 when probe 401 may be asked
constexpr uint64_t kProbeVersionMinor = 1;
constexpr uint64_t kProbeDatabaseLoaded = 401;
constexpr uint64_t kProbeFieldAvailable = 411;  // lParam: field code below
constexpr int64_t kFieldCodeSize = 1;
constexpr int64_t kFieldCodeDateCreated = 3;
constexpr int64_t kFieldCodeDateModified = 4;
constexpr int64_t kFieldCodeAttributes = 6;

// Copy-data ids.
constexpr uint64_t kCopyDataReplyV1 = 0;
constexpr uint64_t kCopyDataReplyV2 = 1;
constexpr uint64_t kCopyDataQueryV1 = 2;
constexpr uint64_t kCopyDataQueryV2 = 18;
constexpr uint64_t kCopyDataGetRunCount = 20;  // name UTF-16 + 0
constexpr uint64_t kCopyDataSetRunCount = 22;  // u32 count, then name UTF-16 + 0
constexpr uint64_t kCopyDataIncRunCount = 24;  // name UTF-16 + 0

// A query is answered 1 when accepted (its reply follows), 0 when refused,
// and this when its search text does not parse (no reply follows).
constexpr int64_t kQueryInvalidSearch = 400;

// SearchFlags.
constexpr uint32_t kSearchMatchCase = 0x01;
constexpr uint32_t kSearchMatchWholeWord = 0x02;
constexpr uint32_t kSearchMatchPath = 0x04;
constexpr uint32_t kSearchMatchDiacritics = 0x10;

// QueryV1 (id 2): reply window, reply id (0), flags, offset (0), max results,
// then the search text and its terminator. 22 + 2n bytes.
constexpr uint32_t kQueryV1ReplyWindow = 0;
constexpr uint32_t kQueryV1ReplyId = 4;
constexpr uint32_t kQueryV1Flags = 8;
constexpr uint32_t kQueryV1Offset = 12;
constexpr uint32_t kQueryV1MaxResults = 16;
constexpr uint32_t kQueryV1Text = 20;

// QueryV2 (id 18): as V1 plus requested fields and sort. 30 + 2n bytes.
constexpr uint32_t kQueryV2ReplyWindow = 0;
constexpr uint32_t kQueryV2ReplyId = 4;
constexpr uint32_t kQueryV2Flags = 8;
constexpr uint32_t kQueryV2Offset = 12;
constexpr uint32_t kQueryV2MaxResults = 16;
constexpr uint32_t kQueryV2Fields = 20;
constexpr uint32_t kQueryV2Sort = 24;
constexpr uint32_t kQueryV2Text = 28;

// ResultListV1 (id 0): header of 28 bytes, then 12-byte items
// {flags (2: name alone), name offset, path offset}; strings UTF-16 + 0.
constexpr uint32_t kListV1TotalFolders = 0;   // engine's own
constexpr uint32_t kListV1TotalFiles = 4;     // engine's own
constexpr uint32_t kListV1TotalCount = 8;
constexpr uint32_t kListV1ReplyFolders = 12;  // engine's own
constexpr uint32_t kListV1ReplyFiles = 16;    // engine's own
constexpr uint32_t kListV1ItemCount = 20;
constexpr uint32_t kListV1Offset = 24;        // engine's own
constexpr uint32_t kListV1Items = 28;
constexpr uint32_t kListV1ItemSize = 12;
constexpr uint32_t kItemV1NameAlone = 2;

// ResultListV2 (id 1): header of 20 bytes, then 8-byte items
// {flags (1: folder), data offset}; the data holds the fields of the mask in
// ascending bit order: strings as u32 length L, L units, a 16-bit zero
// (2L + 6 bytes); numbers as 8 or 4 bytes.
constexpr uint32_t kListV2TotalCount = 0;
constexpr uint32_t kListV2ItemCount = 4;
constexpr uint32_t kListV2Offset = 8;       // engine's own: the offset asked for
constexpr uint32_t kListV2FieldMask = 12;
constexpr uint32_t kListV2Sort = 16;        // engine's own: the SortId used
constexpr uint32_t kListV2Items = 20;
constexpr uint32_t kListV2ItemSize = 8;
constexpr uint32_t kItemV2Folder = 1;

// SortId: 13 pairs of keys, the odd member ascending, the even descending.
// Pair 5 (9 and 10) has no sort name; a stored setting may still carry it.
enum SortId : int32_t {
  SortNameAscending = 1,
  SortNameDescending = 2,
  SortPathAscending = 3,  // full path: path, then name
  SortPathDescending = 4,
  SortSizeAscending = 5,
  SortSizeDescending = 6,
  SortExtensionAscending = 7,
  SortExtensionDescending = 8,
  SortPair5Ascending = 9,
  SortPair5Descending = 10,
  SortDateCreatedAscending = 11,
  SortDateCreatedDescending = 12,
  SortDateModifiedAscending = 13,
  SortDateModifiedDescending = 14,
  SortAttributesAscending = 15,
  SortAttributesDescending = 16,
  SortFileListAscending = 17,
  SortFileListDescending = 18,
  SortRunCountAscending = 19,
  SortRunCountDescending = 20,
  SortDateChangedAscending = 21,
  SortDateChangedDescending = 22,
  SortDateAccessedAscending = 23,
  SortDateAccessedDescending = 24,
  SortDateRunAscending = 25,
  SortDateRunDescending = 26,
};
constexpr bool sort_id_valid(int64_t sort_id) {
  return sort_id >= SortNameAscending && sort_id <= SortDateRunDescending;
}

// The key of a SortId, numbered by pair: (SortId + 1) / 2.
enum SortKey : uint32_t {
  SortKeyName = 1,
  SortKeyPath,
  SortKeySize,
  SortKeyExtension,
  SortKeyPair5,  // sorts by extension too
  SortKeyDateCreated,
  SortKeyDateModified,
  SortKeyAttributes,
  SortKeyFileList,
  SortKeyRunCount,
  SortKeyDateChanged,
  SortKeyDateAccessed,
  SortKeyDateRun,
};
constexpr SortKey sort_key_of(uint32_t sort_id) { return static_cast<SortKey>((sort_id + 1) / 2); }
constexpr bool sort_is_ascending(uint32_t sort_id) { return (sort_id & 1) != 0; }

// File attribute bits, as a ResultListV2 carries them.
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrFolder = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrTemporary = 0x100;
constexpr uint32_t kAttrSparse = 0x200;
constexpr uint32_t kAttrSymlink = 0x400;  // a reparse point
constexpr uint32_t kAttrCompressed = 0x800;
constexpr uint32_t kAttrOffline = 0x1000;
constexpr uint32_t kAttrNotIndexed = 0x2000;
constexpr uint32_t kAttrEncrypted = 0x4000;
constexpr uint32_t kAttrIntegrity = 0x8000;
constexpr uint32_t kAttrNoScrub = 0x20000;

// The letter of each attribute bit that has one, in the order kq prints
// them (not bit order); attrib: searches name the bits by the same letters.
struct AttributeLetter {
  uint32_t bit;
  char16_t letter;
};
constexpr AttributeLetter kAttributeLetters[] = {
    {kAttrReadOnly, u'R'},  {kAttrHidden, u'H'},     {kAttrSystem, u'S'},     {kAttrFolder, u'D'},
    {kAttrArchive, u'A'},   {kAttrIntegrity, u'V'},  {kAttrNoScrub, u'X'},    {kAttrNormal, u'N'},
    {kAttrTemporary, u'T'}, {kAttrSparse, u'P'},     {kAttrSymlink, u'L'},    {kAttrCompressed, u'C'},
    {kAttrOffline, u'O'},   {kAttrNotIndexed, u'I'}, {kAttrEncrypted, u'E'},
};

// ItemFieldMask bits.
constexpr uint32_t kFieldName = 0x0001;
constexpr uint32_t kFieldPath = 0x0002;
constexpr uint32_t kFieldFullPath = 0x0004;
constexpr uint32_t kFieldExtension = 0x0008;
constexpr uint32_t kFieldSize = 0x0010;
constexpr uint32_t kFieldDateCreated = 0x0020;
constexpr uint32_t kFieldDateModified = 0x0040;
constexpr uint32_t kFieldDateAccessed = 0x0080;
constexpr uint32_t kFieldAttributes = 0x0100;
constexpr uint32_t kFieldFileListName = 0x0200;
constexpr uint32_t kFieldRunCount = 0x0400;
constexpr uint32_t kFieldDateRun = 0x0800;
constexpr uint32_t kFieldDateRecentlyChanged = 0x1000;
constexpr uint32_t kFieldHighlightedName = 0x2000;
constexpr uint32_t kFieldHighlightedPath = 0x4000;
constexpr uint32_t kFieldHighlightedFullPath = 0x8000;

enum class FieldEncoding { String, U64, U32 };

// Encoding of the field of one mask bit (bit index 0..15).
constexpr FieldEncoding field_encoding(int bit_index) {
  switch (bit_index) {
    case 0: case 1: case 2: case 3: case 9: case 13: case 14: case 15:
      return FieldEncoding::String;
    case 8: case 10:
      return FieldEncoding::U32;
    default:
      return FieldEncoding::U64;
  }
}

// The ItemFieldMask bit that serves each ColumnId 0..15.
constexpr uint32_t column_field_bit[16] = {
    kFieldFullPath,     kFieldName,          kFieldPath,         kFieldHighlightedFullPath,
    kFieldHighlightedName, kFieldHighlightedPath, kFieldExtension, kFieldSize,
    kFieldDateCreated,  kFieldDateModified,  kFieldDateAccessed, kFieldAttributes,
    kFieldFileListName, kFieldRunCount,      kFieldDateRun,      kFieldDateRecentlyChanged,
};

// A 64-bit size or date with every bit set: no value.
constexpr uint64_t kNoValue = 0xFFFFFFFFFFFFFFFFull;
