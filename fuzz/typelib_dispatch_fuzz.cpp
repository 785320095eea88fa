// Type-library descriptions and dispatch through them, over arbitrary inputs.
//
// The first byte chooses one of three parts; the rest drives it.
// 0. Description check: a description built from the input (names null, empty, not UTF-8;
//    counts, kinds, flags, types and slots of any value; tables missing; classes whose default
//    interface is not the library's) goes to TarnwickCreateTypeLib. It is accepted exactly when
//    CheckDescription finds nothing; an accepted one has every property dispatch relies on
//    (named members of a known kind, slots past the interface's own, at most 32 parameters of
//    describable types, a retval only last and out, puts with one input, gets with their
//    retval only, no two members of one id and kind), and its type information, documentation
//    and names can be walked. Members are then invoked on a stand-in object whose every slot
//    returns a chosen HRESULT, with arguments built from the input (when the member Invoke
//    will call has a slot of the stand-in's): temporaries must be freed on every path.
// 1. Dispatch coercion: a fixed description of a probe object whose members take every
//    describable type in, out, in/out and as retval. Invoke with a member id, flags, named
//    arguments and argument variants built from the input (every supported type, VT_BYREF of
//    each, chains of VT_BYREF|VT_VARIANT, unsupported types, missing arguments) must give the
//    HRESULT and argErr a model of the documented rules gives, hand the member the values the
//    documented coercions give, return the documented result and out values, set EXCEPINFO
//    for a failure with error information, and leave the probe's reference count as it was.
// 2. VariantChangeType against the same model, dest == source included; on failure dest is
//    left as it was.
// No leak (LeakSanitizer runs on every input), no undefined behaviour, no crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/automation/Automation.h"
#include "platform/automation/Internal.h"
#include "platform/automation/ObjectSupport.h"
#include "platform/automation/TypeLibDescription.h"

namespace tarnwick {
namespace {

using automation::Answer;
using automation::ComObject;
using automation::PlainCount;
using fuzz::Printable;

// The one array type the model handles. As a constant expression it can serve as a case label
// beside the VT_ names. It is 0x2000 | 0x11, so a message that prints the number shows vt=8209.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// HRESULT is signed, so the cast to unsigned comes before %08X. E_FAIL gives "0x80004005", which
// is ten characters and a terminator and fits the 16 bytes.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}

// Lossy text for messages. Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair
// shows as two. Comparisons must use the u16string itself, since different texts can look alike
// here.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// ---------------------------------------------------------------------------------------------
// Values as the model sees them.

struct Value {
  // The type decides which of the fields below carries meaning. The others must stay at their
  // defaults, because operator== compares all of them whatever the type is.
  VARTYPE vt = VT_EMPTY;
  std::int64_t number = 0;  // I4, INT, UI1, ERROR
  double real = 0;          // R8, compared bit for bit (NaN and -0 included)
  std::u16string text;      // BSTR
  // Keeps a null BSTR apart from an allocated empty one. Both have an empty text, yet they compare
  // unequal, so a conversion that gives one where the model gives the other is noticed.
  bool nullText = false;
  const void* pointer = nullptr;  // DISPATCH, UNKNOWN (the interface pointer)
  std::string bytes;              // ARRAY|UI1
  // The same distinction as nullText, for arrays: a null SAFEARRAY pointer and an array of zero
  // elements both leave bytes empty.
  bool nullArray = false;

  // The memcmp makes 0.0 and -0.0 differ and lets a NaN equal a NaN of the same bits, which == on
  // doubles would do the other way round. Interface pointers compare by address, so a proxy for
  // the same object would count as different.
  bool operator==(const Value& o) const {
    return vt == o.vt && number == o.number && std::memcmp(&real, &o.real, sizeof real) == 0 &&
           text == o.text && nullText == o.nullText && pointer == o.pointer && bytes == o.bytes &&
           nullArray == o.nullArray;
  }
  // Text for failure messages, not for comparing. An array shows just its length, and two NaNs
  // with different payloads look the same, so two unequal values can print alike.
  std::string Describe() const {
    std::string s = "vt=" + std::to_string(vt);
    switch (vt) {
      case VT_I4:
      case VT_INT:
      case VT_UI1:
      case VT_ERROR:
        s += " " + std::to_string(number);
        break;
      case VT_R8: {
        char text[40];
        // Seventeen significant digits tell any two finite doubles apart, so a difference in the
        // last bit shows in the message.
        std::snprintf(text, sizeof text, " %.17g", real);
        s += text;
        break;
      }
      case VT_BSTR:
        s += nullText ? " null" : " \"" + Printable(Utf8(text)) + "\"";
        break;
      case VT_DISPATCH:
      case VT_UNKNOWN:
        s += pointer ? " object" : " null";
        break;
      case kByteArray:
        s += nullArray ? " null" : " bytes " + std::to_string(bytes.size());
        break;
      default:
        break;
    }
    return s;
  }
};

// Copies the elements out, so the result outlives the array. A null array gives an empty string,
// and callers record the null separately. The bound of the first dimension is taken as the byte
// count, which holds for one-dimensional arrays of VT_UI1.
std::string ArrayBytes(SAFEARRAY* array) {
  if (!array) return {};
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) return "(locked)";
  std::string bytes(static_cast<const char*>(data), array->rgsabound[0].cElements);
  // Drops the lock taken by SafeArrayAccessData. An array that stays locked cannot be destroyed,
  // so leaving this out would turn into a leak later.
  SafeArrayUnaccessData(array);
  return bytes;
}

// The value of a variant that holds no VT_BYREF.
Value Snapshot(const VARIANT& v) {
  // Text and bytes are copied, while an interface pointer is stored without AddRef because it is
  // merely compared. The variant may therefore be cleared afterwards, but the pointer in the Value
  // must not be called through. A type not listed below leaves nothing but vt set.
  Value out;
  out.vt = v.vt;
  switch (v.vt) {
    case VT_I4:
      out.number = v.lVal;
      break;
    case VT_INT:
      out.number = v.intVal;
      break;
    case VT_UI1:
      out.number = v.bVal;
      break;
    case VT_R8:
      out.real = v.dblVal;
      break;
    case VT_ERROR:
      out.number = v.scode;
      break;
    case VT_BSTR:
      out.nullText = v.bstrVal == nullptr;
      // SysStringLen reads the stored length, so characters after an embedded NUL stay part of the
      // value.
      if (v.bstrVal) out.text.assign(v.bstrVal, SysStringLen(v.bstrVal));
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // Reads VT_DISPATCH through the IUnknown member as well. The variant's members share storage
      // and IDispatch derives from IUnknown, so the address is the same for both types.
      out.pointer = v.punkVal;
      break;
    case kByteArray:
      out.nullArray = v.parray == nullptr;
      out.bytes = ArrayBytes(v.parray);
      break;
    default:
      break;
  }
  return out;
}

// Used for both the source and the target of a conversion. VT_VARIANT and types with VT_BYREF are
// absent because they are ways to reach a value: ModelView resolves them before it asks here.
bool IsSupportedValueType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_R8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_UNKNOWN:
    case kByteArray:
      return true;
    default:
      return false;
  }
}

// What a source variant holds once VT_BYREF is followed (at most two VT_BYREF|VT_VARIANT
// steps), or DISP_E_BADVARTYPE.
HRESULT ModelView(const VARIANT* source, Value* view) {
  // steps counts the VT_BYREF|VT_VARIANT links followed so far. Two links and then a VT_I4
  // succeed: the loop sees steps 0 and 1 for the links and 2 for the value. A third link meets
  // steps == 2 and is refused, which also ends a chain that leads back to itself.
  for (int steps = 0;; ++steps) {
    VARTYPE vt = source->vt;
    if (!(vt & VT_BYREF)) {
      if (!IsSupportedValueType(vt)) return DISP_E_BADVARTYPE;
      *view = Snapshot(*source);
      return S_OK;
    }
    VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    // Comes before every dereference below, so a null reference of any base type gives
    // DISP_E_BADVARTYPE.
    if (!source->byref) return DISP_E_BADVARTYPE;
    if (base == VT_VARIANT) {
      // The limit applies to links between variants only. After two of them, a reference to a
      // plain type such as VT_BYREF|VT_I4 is still followed.
      if (steps >= 2) return DISP_E_BADVARTYPE;
      source = source->pvarVal;
      continue;
    }
    // VT_EMPTY and VT_NULL are valid values but have no storage a reference could point at, so
    // they are refused with VT_BYREF although IsSupportedValueType accepts them.
    if (base == VT_EMPTY || base == VT_NULL || !IsSupportedValueType(base))
      return DISP_E_BADVARTYPE;
    VARIANT plain;
    VariantInit(&plain);
    plain.vt = base;
    switch (base) {
      case VT_I4:
        plain.lVal = *source->plVal;
        break;
      case VT_INT:
        plain.intVal = *source->pintVal;
        break;
      case VT_UI1:
        plain.bVal = *source->pbVal;
        break;
      case VT_R8:
        plain.dblVal = *source->pdblVal;
        break;
      case VT_ERROR:
        plain.scode = *source->pscode;
        break;
      case VT_BSTR:
        plain.bstrVal = *source->pbstrVal;
        break;
      case VT_UNKNOWN:
        plain.punkVal = *source->ppunkVal;
        break;
      case VT_DISPATCH:
        plain.pdispVal = *source->ppdispVal;
        break;
      case kByteArray:
        plain.parray = *source->pparray;
        break;
      default:
        return DISP_E_BADVARTYPE;
    }
    *view = Snapshot(plain);
    return S_OK;
  }
}

// Optional blanks, an optional sign, decimal digits, optional blanks.
HRESULT ModelParse(const Value& text, std::int64_t* number) {
  // A null BSTR arrives here with an empty text, so it ends as DISP_E_TYPEMISMATCH like "".
  // VT_EMPTY is different: ModelChange turns it into 0 without parsing.
  const std::u16string& s = text.text;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  // The index moves past the sign whichever sign it is; the comparison decides just the flag. A
  // second sign is then no digit, so "+-1" is refused for having no digits at this point.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  std::size_t digits = i;
  std::int64_t magnitude = 0;
  bool overflow = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    // The clamp keeps the sum within about 40000000009, far inside 64 bits, however many digits
    // follow. For "9999999999999" the tenth digit passes 4000000000, the overflow flag is set, and
    // it stays set while the remaining digits are read for their syntax.
    magnitude = magnitude * 10 + (s[i] - u'0');
    if (magnitude > 4000000000LL) {
      overflow = true;
      magnitude = 4000000000LL;
    }
  }
  // Refuses "", " " and "-", where the blanks and sign left nothing to read.
  if (i == digits) return DISP_E_TYPEMISMATCH;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  // Syntax is judged before range: "9999999999999x" is a type mismatch, not an overflow. An
  // embedded NUL also stops the digits and is refused here, as are "12a" and "0x10".
  if (i != s.size()) return DISP_E_TYPEMISMATCH;
  // The negative side reaches one further, as in a 32-bit integer: "-2147483648" is accepted,
  // while "2147483648" overflows.
  if (overflow || magnitude > (negative ? 2147483648LL : 2147483647LL)) return DISP_E_OVERFLOW;
  *number = negative ? -magnitude : magnitude;
  return S_OK;
}

// Optional blanks, a sign, digits with an optional point and at least one digit, an optional
// exponent, optional blanks; the value as strtod reads it (the harness keeps the C locale), and
// DISP_E_OVERFLOW past a double's range.
HRESULT ModelParseReal(const Value& text, double* real) {
  // Static, so the pattern is compiled once for the process and not for every number parsed. It is
  // narrower than strtod, which also reads "inf", "nan" and "0x1p3"; those must not convert.
  static const std::regex kNumber(
      "[ \t]*"
      "([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)"
      "[ \t]*");
  std::string ascii;
  for (char16_t c : text.text) {
    // Refused before the narrowing cast, which would otherwise drop the high byte: the fullwidth
    // digit U+FF11 would turn into the character 0x11.
    if (c == 0 || c > 0x7F) return DISP_E_TYPEMISMATCH;
    ascii += static_cast<char>(c);
  }
  std::smatch match;
  if (!std::regex_match(ascii, match, kNumber)) return DISP_E_TYPEMISMATCH;
  // The first group is the number without its blanks. Because the pattern allows just decimal
  // forms, strtod should consume all of it, and the check below confirms that.
  const std::string number = match[1].str();
  // strtod sets errno on a range error but does not reset it on success, so a value left from an
  // earlier call would be taken for this one's.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  FUZZ_CHECK(end == number.c_str() + number.size(), "strtod stopped early in " + number);
  // ERANGE also reports underflow, so the infinity test is needed to tell the two apart. "1e400"
  // becomes infinite and overflows; "-1e-400" is accepted with the tiny or zero value strtod
  // returns.
  if (errno == ERANGE && std::isinf(value)) return DISP_E_OVERFLOW;
  *real = value;
  return S_OK;
}

// The objects the model knows: QueryInterface for IDispatch succeeds on the probe only.
const void* probeDispatch = nullptr;

// The expected result of a conversion, written to out on success alone. The checks run in a fixed
// order: target type, then the source and its references, then the conversion. Where several
// things are wrong, that order decides which HRESULT is expected.
HRESULT ModelChange(const VARIANT& source, VARTYPE type, Value* out) {
  if (!IsSupportedValueType(type)) return DISP_E_BADVARTYPE;
  Value view;
  if (HRESULT hr = ModelView(&source, &view); FAILED(hr)) return hr;
  // No coercion for equal types, so the value passes unchanged. It is also the one way to reach
  // VT_NULL, VT_ERROR and a byte array as targets: from any other type they fall to the default
  // below.
  if (view.vt == type) {
    *out = view;
    return S_OK;
  }
  Value result;
  result.vt = type;
  switch (type) {
    // Every readable source converts to VT_EMPTY and its value is dropped, VT_NULL and byte arrays
    // included.
    case VT_EMPTY:
      *out = result;
      return S_OK;
    case VT_I4:
    case VT_INT:
    case VT_UI1: {
      std::int64_t n = 0;
      switch (view.vt) {
        case VT_I4:
        case VT_INT:
        case VT_UI1:
          n = view.number;
          break;
        case VT_R8: {
          // The default rounding mode: to nearest, halves to even.
          const double rounded = std::nearbyint(view.real);
          // The range is tested after rounding. 2147483647.5 rounds to the even 2147483648 and
          // overflows, while -2147483648.5 rounds to -2147483648 and fits. The finite test catches
          // NaN, which would pass both comparisons, and it must precede the cast, which is
          // undefined for values out of range.
          if (!std::isfinite(rounded) || rounded < -2147483648.0 || rounded > 2147483647.0) {
            return DISP_E_OVERFLOW;
          }
          n = static_cast<std::int64_t>(rounded);
          break;
        }
        case VT_EMPTY:
          n = 0;
          break;
        case VT_BSTR:
          if (HRESULT hr = ModelParse(view, &n); FAILED(hr)) return hr;
          break;
        default:
          return DISP_E_TYPEMISMATCH;
      }
      // The narrower range is applied to the already rounded number, whatever type it came from:
      // 254.5 gives 254, 255.5 gives 256 and overflows, and -0.5 gives 0.
      if (type == VT_UI1 && (n < 0 || n > 255)) return DISP_E_OVERFLOW;
      result.number = n;
      *out = result;
      return S_OK;
    }
    case VT_R8:
      switch (view.vt) {
        case VT_I4:
        case VT_INT:
        case VT_UI1:
          // Exact for the integer types here, since a double holds every 32-bit integer.
          result.real = static_cast<double>(view.number);
          break;
        case VT_EMPTY:
          break;
        case VT_BSTR:
          if (HRESULT hr = ModelParseReal(view, &result.real); FAILED(hr)) return hr;
          break;
        default:
          return DISP_E_TYPEMISMATCH;
      }
      *out = result;
      return S_OK;
    case VT_BSTR: {
      std::string digits;
      switch (view.vt) {
        case VT_I4:
        case VT_INT:
        case VT_UI1:
          digits = std::to_string(view.number);
          break;
        case VT_R8: {
          // The shortest text that reads back the same: to_chars's definition; the model
          // checks the reading back itself.
          char text[40];
          auto [last, error] = std::to_chars(text, text + sizeof text, view.real);
          // Forty characters are enough for the shortest form of any double, so an error here
          // would mean a wrong assumption and not a special value.
          FUZZ_CHECK(error == std::errc(), "to_chars");
          digits.assign(text, last);
          // Infinities and NaNs are left out because their texts, such as "inf", are refused by
          // ModelParseReal. The conversion to text still succeeds for them, but there is no way
          // back.
          if (std::isfinite(view.real)) {
            Value back;
            back.text.assign(digits.begin(), digits.end());
            double reread = 0;
            FUZZ_CHECK(SUCCEEDED(ModelParseReal(back, &reread)) &&
                           std::memcmp(&reread, &view.real, sizeof reread) == 0,
                       "the text " + digits + " does not read back as its double");
          }
          break;
        }
        // Gives an empty string that is not null: nullText stays false, so a null BSTR from the
        // runtime would count as a difference.
        case VT_EMPTY:
          break;
        default:
          return DISP_E_TYPEMISMATCH;
      }
      result.text.assign(digits.begin(), digits.end());
      *out = result;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
      // An empty source becomes a null interface pointer of the requested type.
      if (view.vt == VT_EMPTY) {
        *out = result;
        return S_OK;
      }
      if (view.vt != VT_UNKNOWN && view.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      // Only a pointer that is not null needs the interface, so a null VT_UNKNOWN converts to a
      // null VT_DISPATCH. The comparison relies on probeDispatch being set for the current probe
      // before any conversion is modelled.
      if (type == VT_DISPATCH && view.pointer && view.pointer != probeDispatch) {
        return DISP_E_TYPEMISMATCH;
      }
      // The address is expected to stay the same in both directions, because the probe is handed
      // out as VT_UNKNOWN through its IDispatch pointer.
      result.pointer = view.pointer;
      *out = result;
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// ---------------------------------------------------------------------------------------------
// Argument variants built from the input. Storage for VT_BYREF targets lives in the pool; the
// pool owns what it holds and frees it at the end (also what a member wrote into it).

struct Storage {
  // One member for each type a reference can point at. A single argument uses one of them; the
  // rest keep null or zero, which the pool's destructor can pass to the free functions without
  // effect.
  LONG l = 0;
  INT i = 0;
  BYTE b = 0;
  DOUBLE r = 0;
  SCODE e = 0;
  BSTR s = nullptr;
  IUnknown* u = nullptr;
  IDispatch* d = nullptr;
  SAFEARRAY* a = nullptr;
  VARIANT v;
  Storage() { VariantInit(&v); }
};

// The argument variants themselves are shallow and must not be cleared by those who asked for
// them, since their strings and arrays are freed here. A pool therefore has to outlive the call
// that uses its arguments.
struct Pool {
  // A deque, because arguments hold addresses of its elements: adding at the end leaves existing
  // elements where they are, while a vector could move them.
  std::deque<Storage> storage;
  std::vector<VARIANT*> owned;  // variants whose values the pool clears
  std::vector<BSTR> strings;    // every BSTR the pool made
  std::vector<SAFEARRAY*> arrays;
  ~Pool() {
    // Values a member wrote over the pool's own go first; then whatever the pool made.
    for (Storage& s : storage) {
      // A member that writes through a VT_BYREF|VT_BSTR replaces s.s without freeing the old
      // string. The new one is not in strings and is freed here; the old one still is and is freed
      // by the last loops. Without the comparison, an untouched string would be freed twice.
      bool ownString = false;
      for (BSTR made : strings) ownString |= made == s.s;
      if (!ownString) SysFreeString(s.s);
      bool ownArray = false;
      for (SAFEARRAY* made : arrays) ownArray |= made == s.a;
      if (!ownArray) SafeArrayDestroy(s.a);
      // Matches the AddRef that MakeArgument took when it stored the pointer. If a member replaced
      // it, this releases the reference that the member handed over.
      if (s.u) s.u->Release();
      if (s.d) s.d->Release();
      // Frees what the storage variant owns: the copy MakeArgument made, or a value written back
      // into it. For a variant with VT_BYREF nothing behind the reference is freed, so a chain
      // does not release its inner values twice.
      VariantClear(&s.v);
    }
    for (BSTR s : strings) SysFreeString(s);
    for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
  }
  BSTR String(const std::u16string& text) {
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    strings.push_back(s);
    return s;
  }
  SAFEARRAY* Array(const std::string& bytes) {
    SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    void* data = nullptr;
    if (a && SUCCEEDED(SafeArrayAccessData(a, &data))) {
      // An empty string makes a valid array of zero elements, which is a different case from a
      // null array; no bytes are copied then.
      if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
      SafeArrayUnaccessData(a);
    }
    arrays.push_back(a);
    return a;
  }
};

std::u16string TextFrom(FuzzedDataProvider& in) {
  static const char16_t* const kTexts[] = {
      u"42", u" -7\t", u"+2147483647", u"-2147483648",   u"2147483648", u"255", u"256",
      u"",   u"12a",   u"\uFF11",      u"9999999999999", u"-0",         u" ",   u"0x10",
      u"1.5", u" -2.5e3\t", u".5",        u"5.",            u"1e400",      u"-1e-400", u"inf",
      u"nan", u"1,5",    u"0x1p3",       u"2.5",           u"-0.5e-0",    u"1e",  u"e1",
      u"4.9e-324", u"2147483647.5", u"+.e1"};
  std::u16string text;
  // Half the time a fixed text near a rule's edge, which random bytes would seldom hit: the limits
  // of LONG and BYTE, rounding halves, forms strtod takes but the conversion refuses.
  if (in.ConsumeBool()) {
    text = kTexts[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
  } else {
    // The step through unsigned char keeps each byte within 0 to 0xFF. A plain char may be signed,
    // and 0xE9 would then widen to 0xFFE9.
    for (char c : in.ConsumeRandomLengthString(24))
      text += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  // Now and then a NUL goes into the middle, so "42" becomes '4', NUL, '2'. Code that stopped at
  // the terminator would read 4, while the model, which uses the length, expects a type mismatch.
  if (in.ConsumeIntegralInRange(0, 15) == 0) text.insert(text.size() / 2, 1, u'\0');
  return text;
}

// IUnknown only: QueryInterface for IDispatch fails.
class Plain final : public ComObject<Plain, PlainCount<1>, Answer<IUnknown, IID_IUnknown>> {};

struct Objects {
  IDispatch* probe = nullptr;  // the probe's IDispatch
  IUnknown* plain = nullptr;
};

// One argument variant of any kind; its values are owned by the pool.
void MakeArgument(FuzzedDataProvider& in, Pool& pool, const Objects& objects, VARIANT* out,
                  int depth = 0) {
  VariantInit(out);
  // 0 to 12 are plain values, 13 to 15 references to one, 16 and 17 references to a variant, and
  // 18 an unsupported type. FuzzedDataProvider returns the low end of a range once its data is
  // used up, so later arguments become VT_EMPTY.
  const int kind = in.ConsumeIntegralInRange(0, 18);
  // Fills a variant whose contents it does not own: strings and arrays are the pool's, and
  // interface pointers carry no reference of their own. Whoever stores such a pointer for longer
  // has to call AddRef.
  auto base = [&](int k, VARIANT* v) {
    switch (k) {
      case 0:
        v->vt = VT_EMPTY;
        break;
      case 1:
        v->vt = VT_NULL;
        break;
      case 2:
        v->vt = VT_I4;
        v->lVal = in.ConsumeIntegral<LONG>();
        break;
      case 3:
        v->vt = VT_INT;
        // A small range, so that values on both sides of the limits 0 and 255 of VT_UI1 come up
        // often; the full range is left to VT_I4.
        v->intVal = in.ConsumeIntegralInRange<INT>(-300, 300);
        break;
      case 4:
        v->vt = VT_UI1;
        v->bVal = in.ConsumeIntegral<BYTE>();
        break;
      case 5:
        v->vt = VT_BSTR;
        v->bstrVal = pool.String(TextFrom(in));
        break;
      case 6:
        v->vt = VT_BSTR;
        v->bstrVal = nullptr;
        break;
      case 7:
        v->vt = VT_ERROR;
        // DISP_E_PARAMNOTFOUND in a VT_ERROR is how a caller marks an argument as left out.
        // IsMissing recognises it, so half of these exercise that rule and half an ordinary error
        // value.
        v->scode = in.ConsumeBool() ? DISP_E_PARAMNOTFOUND : in.ConsumeIntegral<SCODE>();
        break;
      case 8:
        v->vt = VT_DISPATCH;
        v->pdispVal = in.ConsumeBool() ? objects.probe : nullptr;
        break;
      case 9:
        v->vt = VT_UNKNOWN;
        // The plain object has no IDispatch, so this one type covers both the successful and the
        // refused conversion to VT_DISPATCH.
        v->punkVal = in.ConsumeBool() ? objects.plain : objects.probe;
        break;
      case 10:
        v->vt = VT_UNKNOWN;
        v->punkVal = nullptr;
        break;
      case 11:
        v->vt = kByteArray;
        v->parray = pool.Array(in.ConsumeRandomLengthString(16));
        break;
      case 12: {
        static const double kReals[] = {0.0,          -0.0,          0.5,     2.5,   -2.5,
                                        3.5,          254.5,         255.5,   -0.5,  1e300,
                                        2147483647.5, -2147483648.5, 4.9e-324, 0.1, 1234.0};
        v->vt = VT_R8;
        const int pick = in.ConsumeIntegralInRange(0, 3);
        if (pick == 0) {
          v->dblVal = kReals[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kReals) - 1)];
        } else if (pick == 1) {
          // Any bit pattern: NaNs, infinities and denormals too.
          const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
          std::memcpy(&v->dblVal, &bits, sizeof bits);
        } else {
          v->dblVal = in.ConsumeFloatingPointInRange<double>(-3e9, 3e9);
        }
        break;
      }
      default:
        v->vt = VT_I4;
        v->lVal = 1;
        break;
    }
  };
  if (kind <= 12) {
    base(kind, out);
    return;
  }
  if (kind <= 15) {
    // VT_BYREF of a base type, pointing into the pool (or a null pointer now and then).
    Storage& s = pool.storage.emplace_back();
    VARIANT value;
    VariantInit(&value);
    // Starts at 2 to leave out VT_EMPTY and VT_NULL, for which there is nothing to point at. Those
    // references occur as an unsupported type instead.
    base(in.ConsumeIntegralInRange(2, 12), &value);
    out->vt = static_cast<VARTYPE>(VT_BYREF | value.vt);
    switch (value.vt) {
      case VT_I4:
        s.l = value.lVal;
        out->plVal = &s.l;
        break;
      case VT_INT:
        s.i = value.intVal;
        out->pintVal = &s.i;
        break;
      case VT_UI1:
        s.b = value.bVal;
        out->pbVal = &s.b;
        break;
      case VT_R8:
        s.r = value.dblVal;
        out->pdblVal = &s.r;
        break;
      case VT_ERROR:
        s.e = value.scode;
        out->pscode = &s.e;
        break;
      case VT_BSTR:
        // No copy is made: the string stays listed in the pool, and the destructor recognises it
        // there as its own.
        s.s = value.bstrVal;
        out->pbstrVal = &s.s;
        break;
      case VT_DISPATCH:
        s.d = value.pdispVal;
        // The storage needs a reference of its own, because the pool releases s.d at the end while
        // the pointer from base is borrowed.
        if (s.d) s.d->AddRef();
        out->ppdispVal = &s.d;
        break;
      case VT_UNKNOWN:
        s.u = value.punkVal;
        if (s.u) s.u->AddRef();
        out->ppunkVal = &s.u;
        break;
      case kByteArray:
        s.a = value.parray;
        out->pparray = &s.a;
        break;
      default:
        out->vt = VT_BYREF | VT_I4;
        out->plVal = &s.l;
        break;
    }
    // The storage keeps its value and its reference, so the pool still releases them although the
    // argument no longer points there.
    if (in.ConsumeIntegralInRange(0, 15) == 0) out->byref = nullptr;
    return;
  }
  if (kind <= 17) {
    // VT_BYREF|VT_VARIANT, chains of them included.
    Storage& s = pool.storage.emplace_back();
    // Ends the recursion. The innermost level, depth 3, points at an empty variant, so a chain can
    // have four links, while ModelView follows two. Both the accepted and the refused lengths are
    // thus produced.
    if (depth < 3) {
      VARIANT inner;
      MakeArgument(in, pool, objects, &inner, depth + 1);
      s.v = inner;
      // What s.v holds belongs to the pool already; only a member's write-back is s.v's own.
      VARIANT* target = &s.v;
      out->vt = VT_BYREF | VT_VARIANT;
      out->pvarVal = target;
      // These types are the ones VariantClear would free or release. The pool clears s.v and also
      // frees its own strings and arrays, so sharing one value would free it twice. An inner
      // reference needs no copy, since clearing it frees nothing.
      if (s.v.vt == VT_BSTR || s.v.vt == VT_DISPATCH || s.v.vt == VT_UNKNOWN ||
          s.v.vt == kByteArray) {
        // Keep the pool's ownership single: the storage variant takes a copy of its own.
        VARIANT copy;
        VariantInit(&copy);
        VariantCopy(&copy, &s.v);
        // Overwriting s.v without clearing it loses nothing: its previous contents were the
        // shallow ones the pool already tracks.
        s.v = copy;
      }
    } else {
      out->vt = VT_BYREF | VT_VARIANT;
      out->pvarVal = &s.v;
    }
    return;
  }
  // A type the runtime does not support.
  static const VARTYPE kOthers[] = {VT_I2,
                                    VT_R4,
                                    VT_BOOL,
                                    VT_VARIANT,
                                    VT_ARRAY | VT_I4,
                                    0x0FFF,
                                    VT_BYREF | VT_EMPTY,
                                    VT_BYREF | VT_R4,
                                    VT_VOID};
  out->vt = kOthers[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kOthers) - 1)];
  out->lVal = 5;
  // Replaces the 5 just stored, which shares the same bytes, with a real address. Code that
  // followed the reference in spite of its type would then read the pool's storage and not an
  // arbitrary address.
  if (out->vt & VT_BYREF) out->byref = &pool.storage.emplace_back().l;
}

// ---------------------------------------------------------------------------------------------
// Part 2: VariantChangeType against the model.

void FuzzChangeType(FuzzedDataProvider& in, const Objects& objects) {
  // One conversion, made first into a separate variant and then in place, both against the same
  // expected result. The source stays shallow and is never cleared, as the pool owns its contents.
  Pool pool;
  VARIANT source;
  MakeArgument(in, pool, objects, &source);
  // The last three and VT_VARIANT's kind of request must be refused as a type before the source
  // matters; the others are the supported value types.
  static const VARTYPE kTargets[] = {VT_EMPTY, VT_NULL,     VT_I4,           VT_INT,     VT_UI1,
                                     VT_BSTR,  VT_DISPATCH, VT_ERROR,        VT_UNKNOWN, kByteArray,
                                     VT_R8,    VT_VARIANT,  VT_BYREF | VT_I4, VT_R4};
  const VARTYPE type = kTargets[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTargets) - 1)];
  Value expected;
  const HRESULT modelHr = ModelChange(source, type, &expected);
  Value before;
  // Kept for the message alone. A source the model cannot read is shown by its bare type number.
  const bool sourceReadable = SUCCEEDED(ModelView(&source, &before));

  VARIANT dest;
  VariantInit(&dest);
  // A known value in dest, so that a failed call can be shown to have left it alone. It is also of
  // a type that a successful call can simply replace.
  dest.vt = VT_I4;
  dest.lVal = 77;
  const HRESULT hr = VariantChangeType(&dest, &source, 0, type);
  const std::string what =
      "VariantChangeType(" +
      (sourceReadable ? before.Describe() : "vt=" + std::to_string(source.vt)) + " -> " +
      std::to_string(type) + ") gave " + Hex(hr) + ", model " + Hex(modelHr);
  FUZZ_CHECK(hr == modelHr, what);
  if (SUCCEEDED(hr)) {
    Value got = Snapshot(dest);
    FUZZ_CHECK(got == expected, what + ": " + got.Describe() + " expected " + expected.Describe());
  } else {
    FUZZ_CHECK(dest.vt == VT_I4 && dest.lVal == 77, what + ": dest changed on failure");
  }
  // dest owns what the conversion made, such as a new string or an added reference. Leaving this
  // out would show up as a leak or as a changed count at the end of the input.
  VariantClear(&dest);

  // In place: the source variant itself becomes the result. Only for a source the pool does
  // not own (a copy of it).
  if (!(source.vt & VT_BYREF) && IsSupportedValueType(source.vt)) {
    VARIANT self;
    VariantInit(&self);
    // The copy owns its string, array or reference, so a conversion in place may free the old
    // value without touching the pool's. The expected result still applies, since source was only
    // read by the first call.
    if (SUCCEEDED(VariantCopy(&self, &source))) {
      const HRESULT again = VariantChangeType(&self, &self, 0, type);
      FUZZ_CHECK(again == modelHr, what + ": in place gave " + Hex(again));
      if (SUCCEEDED(again)) {
        FUZZ_CHECK(Snapshot(self) == expected, what + ": in place " + Snapshot(self).Describe());
      } else {
        // The copy is compared with the original by content for strings and arrays and by address
        // for interfaces, so a separately allocated but equal string counts as unchanged.
        FUZZ_CHECK(Snapshot(self) == Snapshot(source), what + ": in place changed on failure");
      }
      VariantClear(&self);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Part 1: the probe.

const IID kIidProbe = {
    0x5EE1F0A1, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};
// Also the base for class ids: Build copies it and replaces Data1. It differs from the interface
// id in that field alone.
const GUID kLibid = {0x5EE1F0A2, 0x2B3C, 0x4D5E, {0x8F, 0x90, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}};

// The order of declarations fixes the vtable. IUnknown takes slots 0 to 2 and IDispatch 3 to 6, so
// the first method here is 7. A method added or moved here needs the slot numbers in kProbeMembers
// changed with it, or dispatch calls another method with the wrong arguments.
struct IProbe : IDispatch {
  virtual HRESULT TakeI4(LONG a, LONG* out) noexcept = 0;              // 7
  virtual HRESULT TakeInt(INT a, INT* out) noexcept = 0;               // 8
  virtual HRESULT TakeUI1(BYTE a, INT* out) noexcept = 0;              // 9
  virtual HRESULT TakeBstr(BSTR a, BSTR* out) noexcept = 0;            // 10
  virtual HRESULT TakeVariant(VARIANT a, VARIANT* out) noexcept = 0;   // 11
  virtual HRESULT TakeDispatch(IDispatch* a, LONG* out) noexcept = 0;  // 12
  virtual HRESULT TakeUnknown(IUnknown* a, LONG* out) noexcept = 0;    // 13
  virtual HRESULT TakeBytes(SAFEARRAY* a, LONG* out) noexcept = 0;     // 14
  virtual HRESULT TakeError(SCODE a, LONG* out) noexcept = 0;          // 15
  virtual HRESULT Mixed(BSTR text, LONG n, BSTR* outText, LONG* inOut, VARIANT* outValue,
                        INT* result) noexcept = 0;                                  // 16
  virtual HRESULT get_Value(LONG* v) noexcept = 0;                                  // 17
  virtual HRESULT put_Value(LONG v) noexcept = 0;                                   // 18
  virtual HRESULT get_Text(BSTR* v) noexcept = 0;                                   // 19
  virtual HRESULT put_Text(BSTR v) noexcept = 0;                                    // 20
  virtual HRESULT Fail(LONG withInfo) noexcept = 0;                                 // 21
  virtual HRESULT Nothing() noexcept = 0;                                           // 22
  virtual HRESULT MakeBytes(LONG count, SAFEARRAY** out) noexcept = 0;              // 23
  virtual HRESULT Self(IDispatch** out) noexcept = 0;                               // 24
  virtual HRESULT TakeThree(VARIANT a, BYTE b, VARIANT c, LONG* out) noexcept = 0;  // 25
  virtual HRESULT TakeR8(DOUBLE a, LONG n, DOUBLE* out) noexcept = 0;               // 26
};

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kOut = PARAMFLAG_FOUT;
// A retval also carries the out flag, which the description check demands, and it must be the last
// parameter. It is not counted among the arguments a caller passes.
constexpr USHORT kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
const TarnwickParamDescription kTakeI4[] = {{"a", VT_I4, kIn}, {"r", VT_I4, kRet}};
const TarnwickParamDescription kTakeInt[] = {{"a", VT_INT, kIn}, {"r", VT_INT, kRet}};
const TarnwickParamDescription kTakeUI1[] = {{"a", VT_UI1, kIn}, {"r", VT_INT, kRet}};
const TarnwickParamDescription kTakeBstr[] = {{"a", VT_BSTR, kIn}, {"r", VT_BSTR, kRet}};
const TarnwickParamDescription kTakeVariant[] = {{"a", VT_VARIANT, kIn}, {"r", VT_VARIANT, kRet}};
const TarnwickParamDescription kTakeDispatch[] = {{"a", VT_DISPATCH, kIn}, {"r", VT_I4, kRet}};
const TarnwickParamDescription kTakeUnknown[] = {{"a", VT_UNKNOWN, kIn}, {"r", VT_I4, kRet}};
const TarnwickParamDescription kTakeBytes[] = {{"a", kByteArray, kIn}, {"r", VT_I4, kRet}};
const TarnwickParamDescription kTakeError[] = {{"a", VT_ERROR, kIn}, {"r", VT_I4, kRet}};
// One member with an input, an output, a parameter that is both, an output variant and a retval.
// It takes five arguments, because the sixth parameter is returned through the result.
const TarnwickParamDescription kMixed[] = {
    {"Text", VT_BSTR, kIn},         {"N", VT_I4, kIn},
    {"OutText", VT_BSTR, kOut},     {"InOut", VT_I4, kIn | kOut},
    {"OutValue", VT_VARIANT, kOut}, {"Result", VT_INT, kRet}};
const TarnwickParamDescription kLongGet[] = {{"v", VT_I4, kRet}};
// The null name is deliberate input for the library: a parameter, unlike a member, may go unnamed.
const TarnwickParamDescription kLongPut[] = {{nullptr, VT_I4, kIn}};
const TarnwickParamDescription kTextGet[] = {{"v", VT_BSTR, kRet}};
const TarnwickParamDescription kTextPut[] = {{nullptr, VT_BSTR, kIn}};
const TarnwickParamDescription kFail[] = {{"WithInfo", VT_I4, kIn}};
const TarnwickParamDescription kMakeBytes[] = {{"Count", VT_I4, kIn}, {"Bytes", kByteArray, kRet}};
const TarnwickParamDescription kSelf[] = {{"Me", VT_DISPATCH, kRet}};
const TarnwickParamDescription kTakeThree[] = {
    {"a", VT_VARIANT, kIn}, {"b", VT_UI1, kIn}, {"c", VT_VARIANT, kIn}, {"r", VT_I4, kRet}};
const TarnwickParamDescription kTakeR8[] = {
    {"a", VT_R8, kIn}, {"n", VT_I4, kIn}, {"r", VT_R8, kRet}};

constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;
// Each row is id, kind, name, help text, parameter count, parameters and slot. Ids 11 and 12 occur
// twice, as get and put of one property, so a member is identified by its id and kind together.
// The count includes the retval.
const TarnwickMemberDescription kProbeMembers[] = {
    {1, kMethod, "TakeI4", "h", 2, kTakeI4, 7},
    {2, kMethod, "TakeInt", "h", 2, kTakeInt, 8},
    {3, kMethod, "TakeUI1", "h", 2, kTakeUI1, 9},
    {4, kMethod, "TakeBstr", "h", 2, kTakeBstr, 10},
    {5, kMethod, "TakeVariant", "h", 2, kTakeVariant, 11},
    {6, kMethod, "TakeDispatch", "h", 2, kTakeDispatch, 12},
    {7, kMethod, "TakeUnknown", "h", 2, kTakeUnknown, 13},
    {8, kMethod, "TakeBytes", "h", 2, kTakeBytes, 14},
    {9, kMethod, "TakeError", "h", 2, kTakeError, 15},
    {10, kMethod, "Mixed", "h", 6, kMixed, 16},
    {11, kGet, "Value", "h", 1, kLongGet, 17},
    {11, kPut, "Value", "h", 1, kLongPut, 18},
    {12, kGet, "Text", "h", 1, kTextGet, 19},
    {12, kPut, "Text", "h", 1, kTextPut, 20},
    {13, kMethod, "Fail", "h", 1, kFail, 21},
    {14, kMethod, "Nothing", "h", 0, nullptr, 22},
    {15, kMethod, "MakeBytes", "h", 2, kMakeBytes, 23},
    {16, kMethod, "Self", "h", 1, kSelf, 24},
    {17, kMethod, "TakeThree", "h", 4, kTakeThree, 25},
    {18, kMethod, "TakeR8", "h", 3, kTakeR8, 26},
};
// With TYPEFLAG_FDUAL the interface's own slots start at 7, after those of IDispatch, which agrees
// with the numbers in the table above.
const TarnwickInterfaceDescription kProbeInterface = {
    "IProbe",
    kIidProbe,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    "probe",
    std::size(kProbeMembers),
    kProbeMembers,
    nullptr};
const TarnwickInterfaceDescription* const kProbeInterfaces[] = {&kProbeInterface};
const TarnwickTypeLibDescription kProbeLibrary = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                                  "ProbeLib",
                                                  kLibid,
                                                  1,
                                                  0,
                                                  0,
                                                  "probe library",
                                                  1,
                                                  kProbeInterfaces,
                                                  0,
                                                  nullptr,
                                                  0,
                                                  nullptr};

// What the probe's members saw.
struct Seen {
  // Reading a property is recorded as the negative id, so -11 is get_Value and 11 is put_Value. 0
  // means no member has run since the last reset.
  int member = 0;  // dispatch id of the member last called
  // The values of the parameters that carry input, in declaration order, so they line up with
  // ModelCall::inputs.
  std::vector<Value> inputs;
};

// Each method notes what it received and returns something that follows from it, so the harness
// can work out the expected result from the model's inputs. value and text persist between calls
// on the same object.
class Probe final
    : public ComObject<Probe, PlainCount<1>, Answer<IProbe, IID_IUnknown, IID_IDispatch, kIidProbe>,
                       Answer<ISupportErrorInfo, IID_ISupportErrorInfo>> {
 public:
  Seen seen;
  LONG value = 0;
  std::u16string text;
  // Chosen once per input. It decides whether a failure with error information may become
  // DISP_E_EXCEPTION or has to stay the plain failure code.
  bool supportsErrorInfo = true;

  // IDispatch: not used by the harness (DispInvoke is called directly).
  HRESULT GetTypeInfoCount(UINT* count) noexcept override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                 UINT*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) noexcept override {
    return supportsErrorInfo && iid == kIidProbe ? S_OK : S_FALSE;
  }

  static Value Number(VARTYPE vt, std::int64_t n) {
    Value v;
    v.vt = vt;
    v.number = n;
    return v;
  }
  static Value Text(BSTR s) {
    Value v;
    v.vt = VT_BSTR;
    v.nullText = s == nullptr;
    if (s) v.text.assign(s, SysStringLen(s));
    return v;
  }
  static Value Pointer(VARTYPE vt, const void* p) {
    Value v;
    v.vt = vt;
    v.pointer = p;
    return v;
  }
  // Replaces the previous record, so it tells about the last call alone. The harness resets it
  // before each Invoke.
  void See(int member, std::vector<Value> inputs) {
    seen.member = member;
    seen.inputs = std::move(inputs);
  }

  HRESULT TakeI4(LONG a, LONG* out) noexcept override {
    See(1, {Number(VT_I4, a)});
    *out = a;
    return S_OK;
  }
  HRESULT TakeInt(INT a, INT* out) noexcept override {
    See(2, {Number(VT_INT, a)});
    *out = a;
    return S_OK;
  }
  HRESULT TakeUI1(BYTE a, INT* out) noexcept override {
    See(3, {Number(VT_UI1, a)});
    *out = a;
    return S_OK;
  }
  HRESULT TakeBstr(BSTR a, BSTR* out) noexcept override {
    See(4, {Text(a)});
    *out = a ? SysAllocStringLen(a, SysStringLen(a)) : nullptr;
    return S_OK;
  }
  HRESULT TakeVariant(VARIANT a, VARIANT* out) noexcept override {
    See(5, {Snapshot(a)});
    // out may hold arbitrary bytes on entry. VariantCopy clears its destination first, so without
    // this it could try to free a value that was never there.
    VariantInit(out);
    return VariantCopy(out, &a);
  }
  HRESULT TakeDispatch(IDispatch* a, LONG* out) noexcept override {
    See(6, {Pointer(VT_DISPATCH, a)});
    *out = a ? 1 : 0;
    return S_OK;
  }
  HRESULT TakeUnknown(IUnknown* a, LONG* out) noexcept override {
    See(7, {Pointer(VT_UNKNOWN, a)});
    *out = a ? 1 : 0;
    return S_OK;
  }
  HRESULT TakeBytes(SAFEARRAY* a, LONG* out) noexcept override {
    Value v;
    v.vt = kByteArray;
    v.nullArray = a == nullptr;
    v.bytes = ArrayBytes(a);
    See(8, {v});
    *out = static_cast<LONG>(v.bytes.size());
    return S_OK;
  }
  HRESULT TakeError(SCODE a, LONG* out) noexcept override {
    See(9, {Number(VT_ERROR, a)});
    *out = a;
    return S_OK;
  }
  HRESULT Mixed(BSTR textIn, LONG n, BSTR* outText, LONG* inOut, VARIANT* outValue,
                INT* result) noexcept override {
    // Recorded before *inOut is changed below. The two pure outputs are not recorded, as they
    // carry no input. The increment goes through unsigned arithmetic, so 2147483647 wraps to
    // -2147483648 without signed overflow.
    See(10, {Text(textIn), Number(VT_I4, n), Number(VT_I4, *inOut)});
    *outText = SysAllocString(u"out");
    *inOut = static_cast<LONG>(static_cast<std::uint32_t>(*inOut) + 1u);
    // The out variant can be the caller's own, still holding a string or an object, so it is
    // cleared before it is overwritten. It must therefore be a valid variant on entry.
    VariantClear(outValue);
    outValue->vt = VT_I4;
    outValue->lVal = n;
    *result = static_cast<INT>(SysStringLen(textIn));
    return S_OK;
  }
  HRESULT get_Value(LONG* v) noexcept override {
    See(-11, {});
    *v = value;
    return S_OK;
  }
  HRESULT put_Value(LONG v) noexcept override {
    See(11, {Number(VT_I4, v)});
    value = v;
    return S_OK;
  }
  HRESULT get_Text(BSTR* v) noexcept override {
    See(-12, {});
    *v = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return S_OK;
  }
  HRESULT put_Text(BSTR v) noexcept override {
    See(12, {Text(v)});
    // A null string is stored as empty: the pointer is replaced by u"" and SysStringLen of null is
    // 0. A later get_Text thus returns an empty string, not a null one.
    text.assign(v ? v : u"", SysStringLen(v));
    return S_OK;
  }
  HRESULT Fail(LONG withInfo) noexcept override {
    See(13, {Number(VT_I4, withInfo)});
    // Leaves error information for the thread and then fails. Whether the caller sees its text
    // depends on InterfaceSupportsErrorInfo; the other path fails without leaving any.
    if (withInfo) return TarnwickReportError(&kIidProbe, "Probe", "probe failed", E_FAIL);
    return E_FAIL;
  }
  HRESULT Nothing() noexcept override {
    See(14, {});
    // A success code other than S_OK, to show that Invoke hands it through unchanged.
    return S_FALSE;
  }
  HRESULT MakeBytes(LONG count, SAFEARRAY** out) noexcept override {
    // The record holds the count as passed, while the array's size uses its low four bits: 20
    // gives 4 elements and -1 gives 15. A huge or negative count so cannot ask for a huge array.
    See(15, {Number(VT_I4, count)});
    *out = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count & 15));
    return S_OK;
  }
  HRESULT Self(IDispatch** out) noexcept override {
    See(16, {});
    *out = this;
    // The caller receives a reference of its own. It is released with the result variant, or by
    // the dispatch code if no result was asked for; a forgotten release shows in the count
    // compared at the end.
    AddRef();
    return S_OK;
  }
  HRESULT TakeThree(VARIANT a, BYTE b, VARIANT c, LONG* out) noexcept override {
    See(17, {Snapshot(a), Number(VT_UI1, b), Snapshot(c)});
    *out = b;
    return S_OK;
  }
  HRESULT TakeR8(DOUBLE a, LONG n, DOUBLE* out) noexcept override {
    Value v;
    v.vt = VT_R8;
    v.real = a;
    See(18, {v, Number(VT_I4, n)});
    *out = a;
    return S_OK;
  }
};

// Reads the count through the pair of calls, with no net effect. The value is comparable only
// between moments when no pool or result variant still holds a reference.
ULONG ReferencesOf(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

// Looks at the variant itself and follows no reference, so a VT_BYREF|VT_ERROR with the same code
// is not taken as left out.
bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

// The outcome the documented rules give for one Invoke, before the member runs.
struct ModelCall {
  // A success here means that the member is expected to run, not that it succeeds. The member's
  // own result is judged separately by FuzzDispatch.
  HRESULT hr = S_OK;
  std::vector<HRESULT> alternatives;  // other results the rules leave open
  std::optional<UINT> argErr;
  const TarnwickMemberDescription* member = nullptr;
  std::vector<Value> inputs;  // the coerced input of every FIN parameter, in order
};

// The order of the checks is part of the expectation: named count, member, argument count and
// names, then the arguments one by one. It has to run before the real call, because the call may
// write through the references it reads.
ModelCall ModelInvoke(DISPID id, WORD flags, const DISPPARAMS& params) {
  ModelCall call;
  if (params.cNamedArgs > params.cArgs) {
    call.hr = E_INVALIDARG;
    return call;
  }
  for (const TarnwickMemberDescription& m : kProbeMembers) {
    // flags may have several bits set, and the first matching row wins: for id 11 with both
    // property flags this is the get. Flags of 0 match no row and give DISP_E_MEMBERNOTFOUND.
    if (m.Id == id && (m.Kind & flags)) {
      call.member = &m;
      break;
    }
  }
  if (!call.member) {
    call.hr = DISP_E_MEMBERNOTFOUND;
    return call;
  }
  const TarnwickMemberDescription& m = *call.member;
  const bool hasRetval = m.ParamCount > 0 && (m.Params[m.ParamCount - 1].Flags & PARAMFLAG_FRETVAL);
  // The caller does not pass the retval: Mixed has six parameters and wants five arguments,
  // get_Value has one and wants none.
  const UINT argCount = m.ParamCount - (hasRetval ? 1 : 0);
  if (m.Kind == kPut) {
    // A put takes one value, and that value must be named DISPID_PROPERTYPUT. The count is judged
    // first, so two arguments without a name give DISP_E_BADPARAMCOUNT, while one without a name
    // gives DISP_E_PARAMNOTOPTIONAL.
    if (params.cArgs != 1) {
      call.hr = DISP_E_BADPARAMCOUNT;
      return call;
    }
    if (params.cNamedArgs == 0) {
      call.hr = DISP_E_PARAMNOTOPTIONAL;
      return call;
    }
    if (params.cNamedArgs != 1 || params.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      call.hr = DISP_E_PARAMNOTFOUND;
      return call;
    }
  } else {
    const bool badCount = params.cArgs != argCount;
    const bool named = params.cNamedArgs != 0;
    if (badCount || named) {
      call.hr = badCount ? DISP_E_BADPARAMCOUNT : DISP_E_NONAMEDARGS;
      // Which of the two comes first is not said.
      if (badCount && named) call.alternatives.push_back(DISP_E_NONAMEDARGS);
      return call;
    }
  }
  for (UINT p = 0; p < argCount; ++p) {
    const TarnwickParamDescription& param = m.Params[p];
    // rgvarg holds the arguments in reverse. With three arguments, parameter 0 is at index 2 and
    // parameter 2 at index 0. argErr uses this array index too, not the parameter's position.
    const UINT index = params.cArgs - 1 - p;
    const VARIANT& arg = params.rgvarg[index];
    HRESULT hr = S_OK;
    if (param.Flags & PARAMFLAG_FOUT) {
      // An output needs somewhere to write. A plain value or a null reference is refused before
      // the types are compared, so the branches below may follow the reference.
      if (!(arg.vt & VT_BYREF) || !arg.byref) {
        hr = DISP_E_TYPEMISMATCH;
        if (IsMissing(arg)) call.alternatives.push_back(DISP_E_PARAMNOTOPTIONAL);
      } else if (arg.vt == (VT_BYREF | param.Type)) {
        // The member works directly on the caller's storage here. Its present value counts as an
        // input only if the parameter is also marked as one.
        if (param.Flags & PARAMFLAG_FIN) {
          Value v;
          if (SUCCEEDED(ModelView(&arg, &v))) call.inputs.push_back(v);
        }
      } else if (arg.vt != (VT_BYREF | VT_VARIANT)) {
        hr = DISP_E_TYPEMISMATCH;
      } else if ((param.Flags & PARAMFLAG_FIN) && param.Type != VT_VARIANT) {
        Value v;
        // An in/out argument held in a variant is coerced on the way in: for InOut, a variant with
        // the text "41" gives the member 41, and 42 is written back as VT_I4. A pure output
        // ignores what the variant holds and skips this.
        hr = ModelChange(*arg.pvarVal, param.Type, &v);
        if (SUCCEEDED(hr)) call.inputs.push_back(v);
      }
    } else if (IsMissing(arg)) {
      // Applies to a VT_VARIANT parameter too: the marker is not passed on as an ordinary VT_ERROR
      // value.
      hr = DISP_E_PARAMNOTOPTIONAL;
    } else if (param.Type == VT_VARIANT) {
      Value v;
      // A VARIANT parameter takes any supported type without coercion, but it receives the value
      // behind the references and not the reference.
      hr = ModelView(&arg, &v);
      if (SUCCEEDED(hr)) call.inputs.push_back(v);
    } else {
      Value v;
      hr = ModelChange(arg, param.Type, &v);
      if (SUCCEEDED(hr)) call.inputs.push_back(v);
    }
    if (FAILED(hr)) {
      // The first failing parameter in declaration order decides both values. Inputs gathered so
      // far stay in call.inputs, but nothing reads them after a failure.
      call.hr = hr;
      call.argErr = index;
      return call;
    }
  }
  return call;
}

// Builds the library once and runs up to three calls on one probe. For each it works out the
// model's answer, makes the call, compares, and frees everything before the next. The reference
// counts taken at the start are compared once all pools are gone.
void FuzzDispatch(FuzzedDataProvider& in) {
  ITypeLib* lib = nullptr;
  FUZZ_CHECK(TarnwickCreateTypeLib(&kProbeLibrary, &lib) == S_OK, "the probe library is faulty");
  ITypeInfo* info = nullptr;
  FUZZ_CHECK(lib->GetTypeInfo(0, &info) == S_OK, "no type information");
  Probe* probe = new Probe;
  auto* plain = new Plain;
  // The slot numbers count from IProbe's vtable, so the call needs this pointer. The object
  // answers a second interface as well, whose pointer would lead to other slots.
  IProbe* instance = probe;
  Objects objects{static_cast<IDispatch*>(instance), plain};
  // The model accepts conversion to VT_DISPATCH for this address alone. It is set anew for each
  // input, because each input creates its own probe.
  probeDispatch = objects.probe;
  probe->supportsErrorInfo = in.ConsumeBool();
  const ULONG probeRefs = ReferencesOf(instance);
  const ULONG plainRefs = ReferencesOf(plain);

  for (int round = 0; round < 3 && in.remaining_bytes() > 0; ++round) {
    Pool pool;
    // 0 and 99 belong to no member and lead to DISP_E_MEMBERNOTFOUND.
    static const DISPID kIds[] = {1,  2,  3,  4,  5,  6,  7,  8, 9, 10,
                                  11, 12, 13, 14, 15, 16, 17, 18, 0, 99};
    const DISPID id = kIds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kIds) - 1)];
    // Half the calls take arbitrary flags, which often fail early. The rest use a kind the member
    // has, so that enough calls get as far as the coercion of arguments.
    const WORD flags = in.ConsumeBool()         ? in.ConsumeIntegralInRange<WORD>(0, 15)
                       : (id == 11 || id == 12) ? (in.ConsumeBool() ? kGet : kPut)
                                                : kMethod;
    // The argument count the member wants, give or take one.
    UINT wanted = 0;
    for (const TarnwickMemberDescription& m : kProbeMembers) {
      if (m.Id == id) {
        wanted = m.ParamCount -
                 ((m.ParamCount && (m.Params[m.ParamCount - 1].Flags & PARAMFLAG_FRETVAL)) ? 1 : 0);
        break;
      }
    }
    // About one call in ten gets an argument too many and one in ten an argument too few: a member
    // that wants 3 is given 4, 2 or otherwise 3.
    const int skew = in.ConsumeIntegralInRange(0, 9);
    UINT count = skew == 0 ? wanted + 1 : (skew == 1 && wanted > 0) ? wanted - 1 : wanted;
    count = std::min<UINT>(count, 8);
    std::vector<VARIANT> args(count);
    for (VARIANT& arg : args) MakeArgument(in, pool, objects, &arg);
    std::vector<DISPID> named;
    // 0 leaves the arguments unnamed. 1 names a property put, 2 adds an arbitrary id, and 3 lists
    // more names than there are arguments, which must give E_INVALIDARG. For put flags, every
    // choice but 0 starts with the property put name.
    const int namedKind = in.ConsumeIntegralInRange(0, 4);
    if (namedKind == 1 || (flags & kPut && namedKind != 0)) named.push_back(DISPID_PROPERTYPUT);
    if (namedKind == 2) named.push_back(in.ConsumeIntegral<DISPID>());
    if (namedKind == 3) named.assign(count + 1, DISPID_PROPERTYPUT);
    // Gives rgdispidNamedArgs a real element to point at when there are no names. The count passed
    // on comes from named and is still 0 then.
    std::vector<DISPID> namedStore = named.empty() ? std::vector<DISPID>(1, 0) : named;
    DISPPARAMS params{count > 0 ? args.data() : nullptr, namedStore.data(), count,
                      static_cast<UINT>(named.size())};
    const bool wantResult = in.ConsumeBool();
    const bool wantExcep = in.ConsumeBool();
    const bool wantArgErr = in.ConsumeBool();

    // The values each VT_BYREF|VT_VARIANT argument pointed at, to see write-backs.
    const ModelCall model = ModelInvoke(id, flags, params);
    // Starts with a recognisable value, so that a call that fails before the member runs can be
    // shown not to have written the result.
    VARIANT result;
    VariantInit(&result);
    result.vt = VT_I4;
    result.lVal = 12345;
    EXCEPINFO excep;
    std::memset(&excep, 0, sizeof excep);
    // An index no call can have, so an argErr that was never written does not pass for a valid
    // one.
    UINT argErr = 0xFFFFFFFFu;
    // Without this reset, a member recorded in an earlier round would look as if it had run in
    // this one.
    probe->seen = Seen{};
    const HRESULT hr =
        DispInvoke(instance, info, id, flags, &params, wantResult ? &result : nullptr,
                   wantExcep ? &excep : nullptr, wantArgErr ? &argErr : nullptr);
    // Put together after the call, so arguments passed by reference appear with the values the
    // call left in them, not with those the model read.
    std::string argsText;
    for (UINT i = 0; i < count; ++i) {
      Value v;
      argsText += " [" + std::to_string(i) + "] vt=" + std::to_string(args[i].vt);
      if (SUCCEEDED(ModelView(&args[i], &v))) argsText += " (" + v.Describe() + ")";
    }
    const std::string what = "Invoke(id " + std::to_string(id) + ", flags " +
                             std::to_string(flags) + ", " + std::to_string(count) + " args," +
                             argsText + ", " + std::to_string(named.size()) + " named) gave " +
                             Hex(hr) + ", model " + Hex(model.hr);

    // Failures before the member runs are the model's.
    if (FAILED(model.hr)) {
      bool allowed = hr == model.hr;
      for (HRESULT alternative : model.alternatives) allowed |= hr == alternative;
      FUZZ_CHECK(allowed, what);
      // Compared only if the result is the model's first choice. When one of the alternatives was
      // returned, the model has no index to hold against it.
      if (model.argErr && wantArgErr && hr == model.hr) {
        FUZZ_CHECK(argErr == *model.argErr, what + ": argErr " + std::to_string(argErr) +
                                                ", model " + std::to_string(*model.argErr));
      }
      FUZZ_CHECK(probe->seen.member == 0, what + ": the member ran");
      if (wantResult)
        FUZZ_CHECK(result.vt == VT_I4 && result.lVal == 12345, what + ": result written");
    } else {
      const TarnwickMemberDescription& m = *model.member;
      // Matches the negative ids the probe's get methods record, so a put that ran in place of a
      // get with the same id is noticed.
      const int seenId = m.Kind == kGet ? -m.Id : m.Id;
      FUZZ_CHECK(probe->seen.member == seenId,
                 what + ": member " + std::to_string(probe->seen.member) + " ran");
      bool sameInputs = probe->seen.inputs.size() == model.inputs.size();
      std::string inputs;
      for (std::size_t i = 0; i < probe->seen.inputs.size(); ++i) {
        inputs += " got " + probe->seen.inputs[i].Describe();
        if (i < model.inputs.size()) {
          inputs += " model " + model.inputs[i].Describe();
          sameInputs &= probe->seen.inputs[i] == model.inputs[i];
        }
      }
      FUZZ_CHECK(sameInputs, what + ": the member got other values:" + inputs);
      if (m.Id == 13) {
        const bool withInfo = model.inputs[0].number != 0;
        // Both conditions are needed for DISP_E_EXCEPTION: the member left information and the
        // object vouches for its interface. In the other three combinations the member's E_FAIL
        // comes back as it is.
        const HRESULT expected = withInfo && probe->supportsErrorInfo ? DISP_E_EXCEPTION : E_FAIL;
        FUZZ_CHECK(hr == expected, what + ": a failing member");
        if (hr == DISP_E_EXCEPTION && wantExcep) {
          FUZZ_CHECK(excep.scode == E_FAIL &&
                         automation::Utf8FromBstr(excep.bstrDescription) == "probe failed",
                     what + ": EXCEPINFO");
        }
        // Information the object does not vouch for stays in place; take it either way.
        IErrorInfo* left = nullptr;
        // GetErrorInfo takes the object out of the thread's slot and passes the reference on,
        // hence the Release.
        if (GetErrorInfo(0, &left) == S_OK && left) left->Release();
      } else {
        FUZZ_CHECK(hr == (m.Id == 14 ? S_FALSE : S_OK), what);
        if (wantResult) {
          const bool hasRetval =
              m.ParamCount > 0 && (m.Params[m.ParamCount - 1].Flags & PARAMFLAG_FRETVAL);
          if (!hasRetval) {
            // A caller that asks for a result from a member without one gets VT_EMPTY, so the
            // preset number must be gone.
            FUZZ_CHECK(result.vt == VT_EMPTY, what + ": a result without retval");
          } else {
            const VARTYPE declared = m.Params[m.ParamCount - 1].Type;
            // A retval declared as VT_VARIANT has the type of whatever the member put in, so the
            // declared type says nothing about the result.
            if (declared != VT_VARIANT) {
              FUZZ_CHECK(result.vt == declared,
                         what + ": result type " + std::to_string(result.vt));
            }
            if (m.Id == 1 || m.Id == 2 || m.Id == 3) {
              // Reading lVal is right for the VT_INT results as well, since both are 32-bit
              // integers in the same storage.
              FUZZ_CHECK(result.lVal == model.inputs[0].number, what + ": result value");
            }
            if (m.Id == 4) {
              Value got = Snapshot(result);
              // Compares the characters and not nullText, so a null and an empty string count as
              // equal here. The echoed variant below is compared in full.
              FUZZ_CHECK(got.text == model.inputs[0].text,
                         what + ": result text " + got.Describe());
            }
            if (m.Id == 5) {
              Value got = Snapshot(result);
              FUZZ_CHECK(got == model.inputs[0], what + ": echoed " + got.Describe());
            }
            if (m.Id == 16) FUZZ_CHECK(result.pdispVal == objects.probe, what + ": Self");
            if (m.Id == 18) {
              FUZZ_CHECK(Snapshot(result) == model.inputs[0], what + ": result double");
            }
          }
        }
        if (m.Id == 10) {
          // Out values reach the caller's variants; pass-through pointers were written by the
          // member.
          const VARIANT& outText = args[count - 3];
          // The arguments are reversed and count is 5 here. OutText, parameter 2, is at 5 - 1 - 2
          // = 2, which is count - 3; InOut is at 1 and OutValue at 0.
          const VARIANT& inOut = args[count - 4];
          const VARIANT& outValue = args[count - 5];
          if (outText.vt == (VT_BYREF | VT_VARIANT)) {
            FUZZ_CHECK(outText.pvarVal->vt == VT_BSTR &&
                           automation::Utf8FromBstr(outText.pvarVal->bstrVal) == "out",
                       what + ": OutText not written back");
          }
          if (inOut.vt == (VT_BYREF | VT_VARIANT)) {
            // inputs[2] is InOut, after Text and N. The sum uses the same unsigned arithmetic as
            // the member, so the wrap at 2147483647 gives the same number on both sides.
            FUZZ_CHECK(
                inOut.pvarVal->vt == VT_I4 &&
                    inOut.pvarVal->lVal ==
                        static_cast<LONG>(static_cast<std::uint32_t>(model.inputs[2].number) + 1u),
                what + ": InOut not written back");
          }
          // The parameter is declared VT_VARIANT, so the model lets no other argument type get
          // this far, and no condition on the type is needed as for the two above.
          FUZZ_CHECK(outValue.vt == (VT_BYREF | VT_VARIANT) && outValue.pvarVal->vt == VT_I4 &&
                         outValue.pvarVal->lVal == model.inputs[1].number,
                     what + ": OutValue");
        }
      }
    }
    // Frees a returned string or array and releases a returned object. This has to happen before
    // the reference counts are compared.
    VariantClear(&result);
    // The caller owns the strings in EXCEPINFO. They are null, and freeing them does nothing, if
    // the call did not fill the structure.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
    // Drops any error object still held for the thread, so it neither reaches the next round nor
    // stays allocated after the input.
    SetErrorInfo(0, nullptr);
    // The pool's variants are cleared by the pool; only write-backs into its variants remain
    // theirs.
  }

  // Each round's pool has been destroyed by now, so every reference an argument held is back and
  // any difference comes from the calls.
  FUZZ_CHECK(ReferencesOf(instance) == probeRefs, "the probe's references changed");
  FUZZ_CHECK(ReferencesOf(plain) == plainRefs, "the plain object's references changed");
  instance->Release();
  plain->Release();
  info->Release();
  lib->Release();
}

// ---------------------------------------------------------------------------------------------
// Part 0: descriptions built from the input.

// A stand-in object: every slot past IUnknown's returns the chosen HRESULT and writes nothing.
// Its methods take only the instance pointer; the extra arguments a call passes in registers
// or on the stack are the caller's to clean up, so any described signature may call them.
HRESULT standInResult = S_OK;
// Slots 0 to 63: three from IUnknown and Slot3 to Slot63. Build chooses slots up to 70, so the
// caller must compare against this before invoking; a larger slot would read past the vtable.
constexpr UINT kStandInSlots = 64;

// The position of each method in the vtable follows from its place in the list, so the list must
// stay unbroken and in order. Lengthening it means raising kStandInSlots as well.
struct StandIn : IUnknown {
  HRESULT QueryInterface(REFIID, void** out) noexcept override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the object lives on the stack of FuzzDescription and must not delete
  // itself.
  ULONG AddRef() noexcept override { return 2; }
  ULONG Release() noexcept override { return 1; }
  virtual HRESULT Slot3() noexcept { return standInResult; }
  virtual HRESULT Slot4() noexcept { return standInResult; }
  virtual HRESULT Slot5() noexcept { return standInResult; }
  virtual HRESULT Slot6() noexcept { return standInResult; }
  virtual HRESULT Slot7() noexcept { return standInResult; }
  virtual HRESULT Slot8() noexcept { return standInResult; }
  virtual HRESULT Slot9() noexcept { return standInResult; }
  virtual HRESULT Slot10() noexcept { return standInResult; }
  virtual HRESULT Slot11() noexcept { return standInResult; }
  virtual HRESULT Slot12() noexcept { return standInResult; }
  virtual HRESULT Slot13() noexcept { return standInResult; }
  virtual HRESULT Slot14() noexcept { return standInResult; }
  virtual HRESULT Slot15() noexcept { return standInResult; }
  virtual HRESULT Slot16() noexcept { return standInResult; }
  virtual HRESULT Slot17() noexcept { return standInResult; }
  virtual HRESULT Slot18() noexcept { return standInResult; }
  virtual HRESULT Slot19() noexcept { return standInResult; }
  virtual HRESULT Slot20() noexcept { return standInResult; }
  virtual HRESULT Slot21() noexcept { return standInResult; }
  virtual HRESULT Slot22() noexcept { return standInResult; }
  virtual HRESULT Slot23() noexcept { return standInResult; }
  virtual HRESULT Slot24() noexcept { return standInResult; }
  virtual HRESULT Slot25() noexcept { return standInResult; }
  virtual HRESULT Slot26() noexcept { return standInResult; }
  virtual HRESULT Slot27() noexcept { return standInResult; }
  virtual HRESULT Slot28() noexcept { return standInResult; }
  virtual HRESULT Slot29() noexcept { return standInResult; }
  virtual HRESULT Slot30() noexcept { return standInResult; }
  virtual HRESULT Slot31() noexcept { return standInResult; }
  virtual HRESULT Slot32() noexcept { return standInResult; }
  virtual HRESULT Slot33() noexcept { return standInResult; }
  virtual HRESULT Slot34() noexcept { return standInResult; }
  virtual HRESULT Slot35() noexcept { return standInResult; }
  virtual HRESULT Slot36() noexcept { return standInResult; }
  virtual HRESULT Slot37() noexcept { return standInResult; }
  virtual HRESULT Slot38() noexcept { return standInResult; }
  virtual HRESULT Slot39() noexcept { return standInResult; }
  virtual HRESULT Slot40() noexcept { return standInResult; }
  virtual HRESULT Slot41() noexcept { return standInResult; }
  virtual HRESULT Slot42() noexcept { return standInResult; }
  virtual HRESULT Slot43() noexcept { return standInResult; }
  virtual HRESULT Slot44() noexcept { return standInResult; }
  virtual HRESULT Slot45() noexcept { return standInResult; }
  virtual HRESULT Slot46() noexcept { return standInResult; }
  virtual HRESULT Slot47() noexcept { return standInResult; }
  virtual HRESULT Slot48() noexcept { return standInResult; }
  virtual HRESULT Slot49() noexcept { return standInResult; }
  virtual HRESULT Slot50() noexcept { return standInResult; }
  virtual HRESULT Slot51() noexcept { return standInResult; }
  virtual HRESULT Slot52() noexcept { return standInResult; }
  virtual HRESULT Slot53() noexcept { return standInResult; }
  virtual HRESULT Slot54() noexcept { return standInResult; }
  virtual HRESULT Slot55() noexcept { return standInResult; }
  virtual HRESULT Slot56() noexcept { return standInResult; }
  virtual HRESULT Slot57() noexcept { return standInResult; }
  virtual HRESULT Slot58() noexcept { return standInResult; }
  virtual HRESULT Slot59() noexcept { return standInResult; }
  virtual HRESULT Slot60() noexcept { return standInResult; }
  virtual HRESULT Slot61() noexcept { return standInResult; }
  virtual HRESULT Slot62() noexcept { return standInResult; }
  virtual HRESULT Slot63() noexcept { return standInResult; }
};

// Holds everything the description points to, so it must live as long as the library made from it
// and must not be copied, which would leave the pointers in the old object.
struct BuiltLibrary {
  // The descriptions keep c_str() pointers into these strings. A deque does not move its elements
  // when it grows; a vector would, and short strings store their characters inside the object.
  std::deque<std::string> texts;
  std::deque<std::vector<TarnwickParamDescription>> params;
  std::deque<std::vector<TarnwickMemberDescription>> members;
  std::deque<TarnwickInterfaceDescription> interfaces;
  std::vector<const TarnwickInterfaceDescription*> interfaceTable;
  // Vectors, as the description needs them contiguous. Their addresses may be taken only once the
  // last element has been added.
  std::vector<TarnwickClassDescription> classes;
  std::vector<TarnwickImplementedInterface> implemented;
  // Deliberately never listed in the library, so a class or a row that points here must be
  // refused.
  TarnwickInterfaceDescription foreign{};
  TarnwickClassDescription foreignClass{};
  TarnwickTypeLibDescription lib{};
};

const char* TextOf(FuzzedDataProvider& in, BuiltLibrary& built) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return nullptr;
    case 1:
      return "";
    case 2:
      return "\xC3\x28"
             "bad";  // not UTF-8
    default:
      // The name ends at the first NUL among the random bytes and may be empty or not valid UTF-8,
      // beyond the fixed cases above.
      return built.texts.emplace_back(in.ConsumeRandomLengthString(12)).c_str();
  }
}

// Makes mostly well-formed tables with a fault mixed in now and then, so that both refusal and the
// walk over an accepted library are reached. Each level is filled completely before the level
// above stores a pointer to it.
void Build(FuzzedDataProvider& in, BuiltLibrary& built) {
  static const VARTYPE kTypes[] = {VT_I4,       VT_INT,           VT_UI1,   VT_BSTR,    VT_VARIANT,
                                   VT_DISPATCH, VT_UNKNOWN,       VT_ERROR, kByteArray, VT_EMPTY,
                                   VT_R8,       VT_BYREF | VT_I4, VT_NULL};
  const UINT interfaceCount = in.ConsumeIntegralInRange<UINT>(0, 3);
  for (UINT n = 0; n < interfaceCount; ++n) {
    auto& members = built.members.emplace_back();
    const UINT memberCount = in.ConsumeIntegralInRange<UINT>(0, 5);
    for (UINT m = 0; m < memberCount; ++m) {
      auto& ps = built.params.emplace_back();
      const UINT paramCount = in.ConsumeIntegralInRange<UINT>(0, 4);
      for (UINT p = 0; p < paramCount; ++p) {
        TarnwickParamDescription param{};
        param.Name = TextOf(in, built);
        // One type in ten is an arbitrary number; the others come from the table, whose VT_EMPTY,
        // VT_NULL and VT_BYREF|VT_I4 are not describable either.
        param.Type = in.ConsumeIntegralInRange(0, 9) == 0
                         ? in.ConsumeIntegral<VARTYPE>()
                         : kTypes[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kTypes) - 1)];
        static const USHORT kFlags[] = {kIn, kOut, kRet, kIn | kOut, 0, PARAMFLAG_FRETVAL};
        param.Flags = kFlags[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kFlags) - 1)];
        ps.push_back(param);
      }
      TarnwickMemberDescription member{};
      // A narrow range, so that two members often share an id. With the same kind that is a fault;
      // as get and put it is a normal property.
      member.Id = in.ConsumeIntegralInRange<DISPID>(-2, 6);
      static const USHORT kKinds[] = {kMethod, kGet, kPut, 0, kGet | kPut, 8};
      member.Kind = kKinds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kKinds) - 1)];
      member.Name = TextOf(in, built);
      member.HelpString = TextOf(in, built);
      // 0 claims 33 parameters, one more than allowed, with no table behind them; 1 keeps the true
      // count but drops the table. The check has to judge count and pointer before it reads a row.
      const int tableKind = in.ConsumeIntegralInRange(0, 15);
      member.ParamCount = tableKind == 0 ? 33 : static_cast<UINT>(ps.size());
      member.Params = tableKind == 1 || ps.empty() ? nullptr : ps.data();
      if (tableKind == 0) member.Params = nullptr;
      member.VtableSlot = in.ConsumeIntegralInRange<UINT>(0, 70);
      members.push_back(member);
    }
    TarnwickInterfaceDescription iface{};
    iface.Name = TextOf(in, built);
    iface.Iid = kIidProbe;
    // Gives each interface its own id, by which FuzzDescription later tells whether an implemented
    // type leads to the right interface.
    iface.Iid.Data1 = n;
    static const USHORT kInterfaceFlags[] = {0, TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE,
                                             TYPEFLAG_FDISPATCHABLE};
    iface.Flags = kInterfaceFlags[in.ConsumeIntegralInRange<std::size_t>(
        0, std::size(kInterfaceFlags) - 1)];
    iface.HelpString = TextOf(in, built);
    iface.MemberCount = static_cast<UINT>(members.size());
    iface.Members =
        members.empty() || in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : members.data();
    built.interfaces.push_back(iface);
    // A null entry is a fault in the table. The interface is kept all the same, so a class may
    // still name one that the library does not list.
    built.interfaceTable.push_back(
        in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &built.interfaces.back());
  }
  const UINT classCount = in.ConsumeIntegralInRange<UINT>(0, 2);
  for (UINT c = 0; c < classCount; ++c) {
    TarnwickClassDescription cls{};
    cls.Name = TextOf(in, built);
    cls.Clsid = kLibid;
    cls.Clsid.Data1 = 100 + c;
    cls.HelpString = TextOf(in, built);
    const int pick = in.ConsumeIntegralInRange(0, 3);
    // Four cases: no default interface, one outside the library, and twice the library's first
    // one. No default interface is permitted, so the first is not a fault.
    cls.DefaultInterface = pick == 0                  ? nullptr
                           : pick == 1                ? &built.foreign
                           : built.interfaces.empty() ? nullptr
                                                      : &built.interfaces.front();
    built.classes.push_back(cls);
  }
  // What the classes implement besides their default interfaces, now that the class table
  // stands still.
  const UINT implementedCount = in.ConsumeIntegralInRange<UINT>(0, 4);
  for (UINT r = 0; r < implementedCount; ++r) {
    TarnwickImplementedInterface row{};
    const int cls = in.ConsumeIntegralInRange(0, 7);
    // Takes the addresses of elements of the class table, since rows and classes are matched by
    // address and not by name or id.
    row.Class = cls == 0 || built.classes.empty()
                    ? &built.foreignClass
                    : &built.classes[in.ConsumeIntegralInRange<std::size_t>(
                          0, built.classes.size() - 1)];
    const int iface = in.ConsumeIntegralInRange(0, 7);
    row.Interface = iface == 0 || built.interfaces.empty()
                        ? &built.foreign
                        : &built.interfaces[in.ConsumeIntegralInRange<std::size_t>(
                              0, built.interfaces.size() - 1)];
    static const INT kImplFlags[] = {0,
                                     IMPLTYPEFLAG_FSOURCE,
                                     IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE,
                                     IMPLTYPEFLAG_FDEFAULT,
                                     IMPLTYPEFLAG_FRESTRICTED,
                                     IMPLTYPEFLAG_FSOURCE | IMPLTYPEFLAG_FRESTRICTED,
                                     0x10};
    row.Flags = kImplFlags[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kImplFlags) - 1)];
    built.implemented.push_back(row);
  }
  TarnwickTypeLibDescription& lib = built.lib;
  static const UINT kVersions[] = {TARNWICK_TYPELIB_DESCRIPTION_VERSION, 2, 1,
                                   TARNWICK_TYPELIB_DESCRIPTION_VERSION + 1};
  // Mostly the current version, as a wrong one ends the check at once. The table behind it holds
  // two older ones and the next, which must be refused.
  lib.DescriptionVersion = in.ConsumeIntegralInRange(0, 7) != 0
                               ? TARNWICK_TYPELIB_DESCRIPTION_VERSION
                               : kVersions[in.ConsumeIntegralInRange<std::size_t>(
                                     0, std::size(kVersions) - 1)];
  lib.Name = in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : TextOf(in, built);
  lib.Libid = kLibid;
  lib.MajorVersion = 1;
  lib.HelpString = TextOf(in, built);
  lib.InterfaceCount = static_cast<UINT>(built.interfaceTable.size());
  lib.Interfaces = built.interfaceTable.empty() ? nullptr : built.interfaceTable.data();
  lib.ClassCount = static_cast<UINT>(built.classes.size());
  lib.Classes = built.classes.empty() ? nullptr : built.classes.data();
  lib.ImplementedCount = static_cast<UINT>(built.implemented.size());
  lib.Implemented = built.implemented.empty() || in.ConsumeIntegralInRange(0, 15) == 0
                        ? nullptr
                        : built.implemented.data();
}

// The types a class implements as the model sees them: its default interface, then the rows
// naming it (from version 3).
std::vector<const TarnwickImplementedInterface*> ModelImplemented(
    const TarnwickTypeLibDescription& lib, const TarnwickClassDescription& cls) {
  std::vector<const TarnwickImplementedInterface*> rows;
  // The version decides whether the fields for rows may be read at all; a description of an
  // earlier version counts as having none.
  if (lib.DescriptionVersion < 3) return rows;
  for (UINT r = 0; r < lib.ImplementedCount; ++r) {
    // Rows keep their table order. The default interface is not among them, and FuzzDescription
    // puts it in front.
    if (lib.Implemented[r].Class == &cls) rows.push_back(&lib.Implemented[r]);
  }
  return rows;
}

// The properties dispatch and documentation rely on; empty when they hold.
std::string Unsafe(const TarnwickTypeLibDescription& lib) {
  // Reports the first broken rule with its place. Counts and pointers are judged before the rows
  // they describe, so later lines may index without checking again.
  if (lib.DescriptionVersion < 1 || lib.DescriptionVersion > TARNWICK_TYPELIB_DESCRIPTION_VERSION ||
      !lib.Name) {
    return "library";
  }
  if (lib.InterfaceCount > 0 && !lib.Interfaces) return "interface table";
  if (lib.ClassCount > 0 && !lib.Classes) return "class table";
  for (UINT n = 0; n < lib.InterfaceCount; ++n) {
    const TarnwickInterfaceDescription* iface = lib.Interfaces[n];
    if (!iface || !iface->Name) return "interface";
    if (iface->MemberCount > 0 && !iface->Members) return "member table";
    // IUnknown's three slots come first, and a dual interface adds IDispatch's four, so its own
    // methods begin at 7. A smaller slot would make Invoke call one of the inherited methods with
    // a described signature.
    const UINT first = (iface->Flags & TYPEFLAG_FDUAL) ? 7 : 3;
    for (UINT m = 0; m < iface->MemberCount; ++m) {
      const TarnwickMemberDescription& member = iface->Members[m];
      const std::string where = "member " + std::to_string(m);
      if (!member.Name || !*member.Name) return where + " name";
      if (member.Kind != kMethod && member.Kind != kGet && member.Kind != kPut)
        return where + " kind";
      // Lookup takes the first member with a matching id and kind, so a second one of the same
      // pair could never be called. Equal ids with different kinds are fine.
      for (UINT k = 0; k < m; ++k) {
        if (iface->Members[k].Id == member.Id && iface->Members[k].Kind == member.Kind)
          return where + " unreachable (the id and kind of member " + std::to_string(k) + ")";
      }
      if (member.VtableSlot < first) return where + " slot";
      // Has to come before the loop below, which reads the table for every counted parameter.
      if (member.ParamCount > 32 || (member.ParamCount > 0 && !member.Params))
        return where + " params";
      for (UINT p = 0; p < member.ParamCount; ++p) {
        const TarnwickParamDescription& param = member.Params[p];
        switch (param.Type) {
          case VT_I4:
          case VT_INT:
          case VT_UI1:
          case VT_R8:
          case VT_BSTR:
          case VT_VARIANT:
          case VT_DISPATCH:
          case VT_UNKNOWN:
          case VT_ERROR:
          case kByteArray:
            break;
          default:
            return where + " type";
        }
        // p + 1 == ParamCount means the last parameter. The retval flag is refused anywhere else,
        // and also on a last parameter without the out flag.
        if ((param.Flags & PARAMFLAG_FRETVAL) &&
            (p + 1 != member.ParamCount || !(param.Flags & PARAMFLAG_FOUT))) {
          return where + " retval";
        }
      }
      const bool retval =
          member.ParamCount > 0 && (member.Params[member.ParamCount - 1].Flags & PARAMFLAG_FRETVAL);
      if (member.Kind == kPut &&
          (member.ParamCount != 1 || (member.Params[0].Flags & PARAMFLAG_FOUT))) {
        return where + " put";
      }
      if (member.Kind == kGet && (member.ParamCount != 1 || !retval)) return where + " get";
    }
  }
  for (UINT c = 0; c < lib.ClassCount; ++c) {
    const TarnwickClassDescription& cls = lib.Classes[c];
    if (!cls.Name) return "class name";
    // A class without a default interface passes. One that is named must be in the library's
    // table, compared by address.
    if (cls.DefaultInterface) {
      bool listed = false;
      for (UINT n = 0; n < lib.InterfaceCount; ++n)
        listed |= lib.Interfaces[n] == cls.DefaultInterface;
      if (!listed) return "default interface";
    }
  }
  // Every implemented row names a class and an interface of the library.
  if (lib.DescriptionVersion >= 3) {
    if (lib.ImplementedCount > 0 && !lib.Implemented) return "implemented table";
    for (UINT r = 0; r < lib.ImplementedCount; ++r) {
      bool classListed = false, interfaceListed = false;
      // Listed means that the row's pointer is the address of an element of the library's own
      // table; an equal copy elsewhere does not count.
      for (UINT c = 0; c < lib.ClassCount; ++c)
        classListed |= &lib.Classes[c] == lib.Implemented[r].Class;
      for (UINT n = 0; n < lib.InterfaceCount; ++n)
        interfaceListed |= lib.Interfaces[n] == lib.Implemented[r].Interface;
      if (!classListed || !interfaceListed) return "implemented row";
    }
  }
  return {};
}

void FuzzDescription(FuzzedDataProvider& in) {
  BuiltLibrary built;
  Build(in, built);
  // The fault's text is computed first from the check itself, so acceptance and the error
  // information can both be held against it.
  const std::string fault = automation::internal::CheckDescription(&built.lib);
  ITypeLib* lib = nullptr;
  // Clears what an earlier step may have left, so that information found after a failure must come
  // from this call.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = TarnwickCreateTypeLib(&built.lib, &lib);
  FUZZ_CHECK((hr == S_OK) == fault.empty(), "TarnwickCreateTypeLib gave " + Hex(hr) +
                                                " for a description whose check says \"" + fault +
                                                "\"");
  if (FAILED(hr)) {
    FUZZ_CHECK(hr == E_INVALIDARG && lib == nullptr, "a faulty description gave " + Hex(hr));
    IErrorInfo* error = nullptr;
    FUZZ_CHECK(GetErrorInfo(0, &error) == S_OK && error,
               "a faulty description without error information");
    BSTR description = nullptr;
    error->GetDescription(&description);
    const std::string text = automation::Utf8FromBstr(description);
    FUZZ_CHECK(text.find(fault) != std::string::npos,
               "the error information \"" + Printable(text) + "\" does not name \"" + fault + "\"");
    SysFreeString(description);
    error->Release();
    return;
  }
  // A second opinion on an accepted description, written apart from the check it tests. It works
  // in one direction: a description refused without a reason found here goes unreported.
  const std::string unsafe = Unsafe(built.lib);
  FUZZ_CHECK(unsafe.empty(), "an accepted description breaks what dispatch relies on: " + unsafe);

  // Walk everything the library offers.
  UINT count = 0;
  lib->GetTypeInfoCount(&count);
  // Interfaces come first and classes after them. With 2 interfaces and 1 class, index 1 is the
  // second interface and index 2 the class, which the loop below relies on.
  FUZZ_CHECK(count == built.lib.InterfaceCount + built.lib.ClassCount, "type information count");
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and help text. The two outputs not wanted are null,
  // and the two strings received are the caller's to free.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  SysFreeString(name);
  SysFreeString(doc);
  StandIn standIn;
  // Runs one index past the end on purpose, to see that it is refused and that nothing is handed
  // out.
  for (UINT i = 0; i <= count; ++i) {
    ITypeInfo* info = nullptr;
    HRESULT got = lib->GetTypeInfo(i, &info);
    if (i == count) {
      FUZZ_CHECK(got == TYPE_E_ELEMENTNOTFOUND && !info, "a type information past the end");
      break;
    }
    FUZZ_CHECK(got == S_OK && info, "GetTypeInfo(" + std::to_string(i) + ")");
    TYPEATTR attr;
    info->GetTypeAttr(&attr);
    name = doc = nullptr;
    lib->GetDocumentation(static_cast<INT>(i), &name, &doc, nullptr, nullptr);
    SysFreeString(name);
    SysFreeString(doc);
    const TarnwickInterfaceDescription* iface =
        i < built.lib.InterfaceCount ? built.lib.Interfaces[i] : nullptr;
    if (!iface) {
      // A class: its implemented types, each reachable, then nothing past them.
      const TarnwickClassDescription& cls = built.lib.Classes[i - built.lib.InterfaceCount];
      const auto rows = ModelImplemented(built.lib, cls);
      // The default interface counts as one and comes before the rows, so a class with a default
      // and two rows has three implemented types.
      const UINT expected = (cls.DefaultInterface ? 1u : 0u) + static_cast<UINT>(rows.size());
      FUZZ_CHECK(attr.cImplTypes == expected, "cImplTypes " + std::to_string(attr.cImplTypes) +
                                                  ", model " + std::to_string(expected));
      for (UINT k = 0; k <= attr.cImplTypes; ++k) {
        HREFTYPE ref = 0;
        // Starts at a value none of the rows use, so flags that were never written do not pass for
        // a correct 0.
        INT flags = -1;
        const HRESULT refHr = info->GetRefTypeOfImplType(k, &ref);
        const HRESULT flagsHr = info->GetImplTypeFlags(k, &flags);
        if (k == attr.cImplTypes) {
          FUZZ_CHECK(refHr == TYPE_E_ELEMENTNOTFOUND && flagsHr == TYPE_E_ELEMENTNOTFOUND,
                     "an implemented type past the end");
          break;
        }
        const bool isDefault = cls.DefaultInterface && k == 0;
        const TarnwickImplementedInterface* row =
            isDefault ? nullptr : rows[k - (cls.DefaultInterface ? 1 : 0)];
        FUZZ_CHECK(refHr == S_OK && flagsHr == S_OK, "implemented type " + std::to_string(k));
        FUZZ_CHECK(flags == (isDefault ? IMPLTYPEFLAG_FDEFAULT : row->Flags),
                   "implemented type flags " + std::to_string(flags));
        ITypeInfo* implemented = nullptr;
        FUZZ_CHECK(info->GetRefTypeInfo(ref, &implemented) == S_OK && implemented,
                   "implemented type information");
        TYPEATTR implementedAttr;
        implemented->GetTypeAttr(&implementedAttr);
        const TarnwickInterfaceDescription* named =
            isDefault ? cls.DefaultInterface : row->Interface;
        // Compares ids because the type information is an object of its own. The ids differ
        // between interfaces through Data1, so a mix-up shows.
        FUZZ_CHECK(std::memcmp(&implementedAttr.guid, &named->Iid, sizeof(GUID)) == 0,
                   "implemented type " + std::to_string(k) + " is another interface");
        implemented->Release();
      }
    }
    for (UINT m = 0; iface && m < iface->MemberCount; ++m) {
      const TarnwickMemberDescription* member = nullptr;
      FUZZ_CHECK(info->GetMemberDescription(m, &member) == S_OK && member == &iface->Members[m],
                 "GetMemberDescription");
      name = doc = nullptr;
      info->GetDocumentation(member->Id, &name, &doc, nullptr, nullptr);
      SysFreeString(name);
      SysFreeString(doc);
      // The member's name, and its parameters' names, as a host would ask for them.
      BSTR memberName = nullptr;
      TarnwickBstrFromUtf8(member->Name, SIZE_MAX, &memberName);
      std::vector<LPOLESTR> nameTable{memberName};
      std::vector<BSTR> paramNames;
      // At most three parameter names, with "x" in place of a null one. The member's name goes
      // first in the table, followed by those of its parameters.
      for (UINT p = 0; p < member->ParamCount && p < 3; ++p) {
        BSTR paramName = nullptr;
        TarnwickBstrFromUtf8(member->Params[p].Name ? member->Params[p].Name : "x", SIZE_MAX,
                             &paramName);
        paramNames.push_back(paramName);
        nameTable.push_back(paramName);
      }
      std::vector<DISPID> ids(nameTable.size());
      const HRESULT named =
          info->GetIDsOfNames(nameTable.data(), static_cast<UINT>(nameTable.size()), ids.data());
      // Unknown names are allowed, since "x" or an odd parameter name may not be found. The id of
      // the member's own name must be right even then.
      FUZZ_CHECK(named == S_OK || named == DISP_E_UNKNOWNNAME, "GetIDsOfNames gave " + Hex(named));
      // The first member of that name (letter case aside) answers.
      DISPID firstId = member->Id;
      for (UINT k = 0; k < iface->MemberCount; ++k) {
        if (automation::internal::EqualsNoCase(iface->Members[k].Name, member->Name)) {
          firstId = iface->Members[k].Id;
          break;
        }
      }
      FUZZ_CHECK(ids[0] == firstId,
                 "GetIDsOfNames of the member name \"" + Printable(member->Name) + "\" gave " +
                     std::to_string(ids[0]) + ", not " + std::to_string(firstId));
      // Freed before the invocation below, because the loop may continue from there with the next
      // member.
      SysFreeString(memberName);
      for (BSTR p : paramNames) SysFreeString(p);

      // Invoke on the stand-in with arguments built from the input. Invoke calls the first
      // member of the id that answers the kind (in an accepted description, this one): the
      // stand-in must have the slot of that one.
      const TarnwickMemberDescription* called = nullptr;
      for (UINT k = 0; k < iface->MemberCount && !called; ++k) {
        const TarnwickMemberDescription& other = iface->Members[k];
        if (other.Id == member->Id && (other.Kind & member->Kind)) called = &other;
      }
      FUZZ_CHECK(called == member, "Invoke of member " + std::to_string(m) +
                                       " would call member " +
                                       std::to_string(called - iface->Members));
      if (called->VtableSlot >= kStandInSlots || in.remaining_bytes() == 0) continue;
      Pool pool;
      // No objects here: the probe belongs to the other parts, and probeDispatch may still hold
      // the address of one from an earlier input.
      Objects objects{nullptr, nullptr};
      // Between none and one more than the parameters listed, at most four, so both right and
      // wrong counts occur.
      const UINT argCount =
          std::min<UINT>(in.ConsumeIntegralInRange<UINT>(0, 4), member->ParamCount + 1);
      std::vector<VARIANT> args(argCount);
      for (VARIANT& arg : args) MakeArgument(in, pool, objects, &arg);
      DISPID putId = DISPID_PROPERTYPUT;
      DISPPARAMS params{argCount ? args.data() : nullptr, &putId, argCount,
                        member->Kind == kPut && argCount > 0 ? 1u : 0u};
      VARIANT result;
      VariantInit(&result);
      static const HRESULT kResults[] = {S_OK, S_FALSE, E_FAIL, DISP_E_OVERFLOW};
      standInResult = kResults[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kResults) - 1)];
      UINT argErr = 0;
      // The returned HRESULT is not judged, as many of these calls are bound to fail. What matters
      // is that the temporaries made for the arguments are freed, whether coercion stops halfway,
      // the member fails or it succeeds without writing its outputs.
      info->Invoke(&standIn, member->Id, member->Kind, &params,
                   in.ConsumeBool() ? &result : nullptr, nullptr, &argErr);
      // Cleared even if no result was asked for; it is then still the empty variant from
      // VariantInit.
      VariantClear(&result);
      SetErrorInfo(0, nullptr);
    }
    info->Release();
  }
  lib->Release();
}

}  // namespace
}  // namespace tarnwick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnwick;
  // There is no byte to choose a part with. libFuzzer takes -1 as a request to keep the input out
  // of the corpus.
  if (size == 0) return -1;
  FuzzedDataProvider in(data + 1, size - 1);
  // The remainder picks the part, so a first byte of 0, 3 or 6 runs the description check, 1 or 4
  // the dispatch and 2 or 5 the conversions.
  switch (data[0] % 3) {
    case 0:
      FuzzDescription(in);
      break;
    case 1:
      FuzzDispatch(in);
      break;
    default: {
      auto* plain = new Plain;
      Probe* probe = new Probe;
      IProbe* instance = probe;
      Objects objects{static_cast<IDispatch*>(instance), plain};
      // Needed before the first conversion, since the model compares against this address. The
      // probe here serves as a value to convert; none of its members is called.
      probeDispatch = objects.probe;
      const ULONG refs = ReferencesOf(instance);
      for (int n = 0; n < 4 && in.remaining_bytes() > 0; ++n) FuzzChangeType(in, objects);
      // Each round's pool has been destroyed when FuzzChangeType returned, so the count must be
      // back to where it began.
      FUZZ_CHECK(ReferencesOf(instance) == refs, "VariantChangeType changed the references");
      instance->Release();
      plain->Release();
      break;
    }
  }
  // The error object is kept per thread and would otherwise carry over into the next input, or
  // appear as memory still in use after this one.
  SetErrorInfo(0, nullptr);
  return 0;
}
