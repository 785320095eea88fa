/*
 * Defines the interface identifiers and converts GUIDs to and from their braced text. GuidText and
 * ParseGuid do the work on narrow text; the exported functions around them add null checks, UTF-16
 * conversion and result codes. Output is upper-case while input may use either case, so parsing a
 * text and printing it again normalises its spelling.
 */
#include "Guid.h"

#include <cstdio>

#include "Interfaces.h"
#include "Internal.h"

extern "C" {

// The well-known identifiers of the standard interfaces.
const IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IMarshal = {0x00000003, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_ITypeLib = {0x00020402, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// Data1 to Data3 are numbers and Data4 is bytes in text order, so this one prints as
// {0C733A30-2A1C-11CE-ADE5-00AA0044773A}.
const IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE,
                                   {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3A}};
const IID IID_ISupportErrorInfo = {0xDF0B3D60, 0x548F, 0x101B,
                                   {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IErrorInfo = {0x1CF2B120, 0x547D, 0x101B,
                            {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {0x22F03340, 0x547D, 0x101B,
                                  {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_IConnectionPointContainer = {0xB196B284, 0xBAB4, 0x101A,
                                           {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnectionPoints = {0xB196B285, 0xBAB4, 0x101A,
                                       {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IConnectionPoint = {0xB196B286, 0xBAB4, 0x101A,
                                  {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
const IID IID_IEnumConnections = {0xB196B287, 0xBAB4, 0x101A,
                                  {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

}  // extern "C"

namespace tarnwick::automation::internal {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads digits hex digits at text[pos]; false when any is not a hex digit.
bool ReadHex(std::string_view text, size_t pos, int digits, uint64_t* value) {
  uint64_t v = 0;
  for (int k = 0; k < digits; ++k) {
    int h = HexValue(text[pos + k]);
    if (h < 0) return false;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31. Callers
    // ask for at most 8 digits, so 64 bits cannot overflow.
    v = (v << 4) | static_cast<uint64_t>(h);
  }
  *value = v;
  return true;
}

}  // namespace

std::string GuidText(const GUID& guid) {
  // Two braces, four hyphens and 32 digits make 38 characters, plus the NUL. The zero-padded
  // widths give every GUID that same length, which the callers rely on.
  char buffer[TARNWICK_GUID_STRING_LENGTH + 1];
  std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return buffer;
}

bool ParseGuid(std::string_view text, GUID* guid) {
  // The length is tested first, so the fixed indexes here and in the ReadHex calls below stay
  // inside text.
  if (text.size() != TARNWICK_GUID_STRING_LENGTH || text[0] != '{' || text[37] != '}' ||
      text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return false;
  }
  // Filled locally and copied out only at the end, so a bad digit halfway leaves the caller's GUID
  // unchanged.
  GUID g{};
  uint64_t v;
  if (!ReadHex(text, 1, 8, &v)) return false;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(text, 10, 4, &v)) return false;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  g.Data3 = static_cast<uint16_t>(v);
  // Text offsets of Data4's bytes: two in the fourth group, then six after the hyphen at 24, which
  // is why 25 follows 22.
  static const size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int k = 0; k < 8; ++k) {
    if (!ReadHex(text, kBytePositions[k], 2, &v)) return false;
    g.Data4[k] = static_cast<uint8_t>(v);
  }
  *guid = g;
  return true;
}

}  // namespace tarnwick::automation::internal

using namespace tarnwick::automation::internal;

extern "C" {

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  if (!buffer || size < TARNWICK_GUID_STRING_LENGTH + 1) return 0;
  std::string text = GuidText(guid);
  // The text is pure ASCII, so widening each char gives valid UTF-16.
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return TARNWICK_GUID_STRING_LENGTH + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  if (!text) return CO_E_CLASSSTRING;
  // The conversion to UTF-8 builds a string and may throw, so running out of memory comes back as
  // E_OUTOFMEMORY.
  return Guarded([&]() -> HRESULT {
    return ParseGuid(Utf8FromOle(text), clsid) ? S_OK : CO_E_CLASSSTRING;
  });
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return CLSIDFromString(text, iid); }

void TarnwickGuidToUtf8(const GUID* guid, char* buffer) {
  if (!guid || !buffer) return;
  std::string text = GuidText(*guid);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

HRESULT TarnwickGuidFromUtf8(const char* text, GUID* guid) {
  if (!guid) return E_POINTER;
  if (!text) return CO_E_CLASSSTRING;
  // The view runs to the NUL, so extra characters after the closing brace make the length differ
  // from 38 and the text is rejected.
  return ParseGuid(text, guid) ? S_OK : CO_E_CLASSSTRING;
}

}  // extern "C"
