#include "Variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "Interfaces.h"
#include "Internal.h"
#include "SafeArray.h"
#include "Strings.h"

namespace {

using tarnwick::automation::internal::Guarded;

constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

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

bool IsSupported(VARTYPE vt) {
  if (vt & VT_BYREF) {
    VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
    return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && IsSupportedValueType(base));
  }
  return IsSupportedValueType(vt);
}

// A non-owning view of the value a variant holds, with VT_BYREF resolved. False when the variant
// or what it points at has an unsupported type, or a byref pointer is null.
bool ValueView(const VARIANT* source, VARIANT* view) {
  // A VT_BYREF|VT_VARIANT may point at another one (a host passing on its own byref argument);
  // two such steps are followed, a third is refused, so that a cycle cannot hang us.
  for (int depth = 0; depth < 3; ++depth) {
    if (!IsSupported(source->vt)) return false;
    if (!(source->vt & VT_BYREF)) {
      *view = *source;
      return true;
    }
    if (!source->byref) return false;
    VARTYPE base = static_cast<VARTYPE>(source->vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
      source = source->pvarVal;
      continue;
    }
    VariantInit(view);
    view->vt = base;
    switch (base) {
      case VT_I4: view->lVal = *source->plVal; break;
      case VT_INT: view->intVal = *source->pintVal; break;
      case VT_UI1: view->bVal = *source->pbVal; break;
      case VT_R8: view->dblVal = *source->pdblVal; break;
      case VT_ERROR: view->scode = *source->pscode; break;
      case VT_BSTR: view->bstrVal = *source->pbstrVal; break;
      case VT_UNKNOWN: view->punkVal = *source->ppunkVal; break;
      case VT_DISPATCH: view->pdispVal = *source->ppdispVal; break;
      case kByteArray: view->parray = *source->pparray; break;
      default: return false;
    }
    return true;
  }
  return false;
}

// Deep copy of a value (no VT_BYREF at the top unless copied as a pointer) into fresh storage.
HRESULT CopyValue(const VARIANT& source, VARIANT* copy) {
  VARIANT result = source;
  result.wReserved1 = result.wReserved2 = result.wReserved3 = 0;
  if (source.vt & VT_BYREF) {
    *copy = result;
    return S_OK;
  }
  switch (source.vt) {
    case VT_BSTR:
      if (source.bstrVal) {
        result.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(source.bstrVal),
                                               SysStringByteLen(source.bstrVal));
        if (!result.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (source.punkVal) source.punkVal->AddRef();
      break;
    case kByteArray: {
      HRESULT hr = SafeArrayCopy(source.parray, &result.parray);
      if (FAILED(hr)) return hr;
      break;
    }
    default:
      break;
  }
  *copy = result;
  return S_OK;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// Reads optional blanks, an optional sign, decimal digits and optional blanks.
HRESULT ParseInteger(BSTR text, int64_t* value) {
  size_t length = SysStringLen(text);
  size_t i = 0;
  while (i < length && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  size_t digitsStart = i;
  int64_t magnitude = 0;
  bool overflow = false;
  while (i < length && text[i] >= u'0' && text[i] <= u'9') {
    if (!overflow) {
      magnitude = magnitude * 10 + (text[i] - u'0');
      if (magnitude > 2147483648LL) overflow = true;
    }
    ++i;
  }
  if (i == digitsStart) return DISP_E_TYPEMISMATCH;
  while (i < length && IsBlank(text[i])) ++i;
  if (i != length) return DISP_E_TYPEMISMATCH;
  if (overflow || (!negative && magnitude > 2147483647LL)) return DISP_E_OVERFLOW;
  *value = negative ? -magnitude : magnitude;
  return S_OK;
}

// Reads optional blanks, a decimal number (an optional sign, digits with an optional fraction,
// an optional exponent) and optional blanks; no hexadecimal form, no "inf" or "nan". The
// reading does not depend on the process's locale. A number too small for a double is 0.
HRESULT ParseDouble(BSTR text, double* value) {
  size_t length = SysStringLen(text);
  size_t begin = 0;
  while (begin < length && IsBlank(text[begin])) ++begin;
  size_t end = length;
  while (end > begin && IsBlank(text[end - 1])) --end;
  std::string ascii;
  size_t i = begin;
  auto digits = [&] {
    size_t start = i;
    while (i < end && text[i] >= u'0' && text[i] <= u'9') ascii += static_cast<char>(text[i++]);
    return i - start;
  };
  bool negative = false;
  if (i < end && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    if (negative) ascii += '-';  // from_chars takes no plus sign
    ++i;
  }
  const size_t mantissaStart = ascii.size();
  const size_t wholeDigits = digits();
  size_t fractionDigits = 0;
  if (i < end && text[i] == u'.') {
    ascii += '.';
    ++i;
    fractionDigits = digits();
  }
  if (wholeDigits + fractionDigits == 0) return DISP_E_TYPEMISMATCH;
  // The power of ten of the first non-zero digit, with the exponent added below: it tells a
  // number too large for a double from one too small.
  long long power = static_cast<long long>(wholeDigits) - 1;
  for (size_t at = mantissaStart; at < ascii.size() && (ascii[at] == '0' || ascii[at] == '.');
       ++at) {
    if (ascii[at] == '0') --power;
  }
  if (i < end && (text[i] == u'e' || text[i] == u'E')) {
    ascii += 'e';
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
      negativeExponent = text[i] == u'-';
      ascii += static_cast<char>(text[i++]);
    }
    const size_t exponentStart = ascii.size();
    if (digits() == 0) return DISP_E_TYPEMISMATCH;
    long long exponent = 0;
    for (size_t at = exponentStart; at < ascii.size() && exponent < 1000000; ++at) {
      exponent = exponent * 10 + (ascii[at] - '0');
    }
    power += negativeExponent ? -exponent : exponent;
  }
  if (i != end) return DISP_E_TYPEMISMATCH;
  double parsed = 0;
  auto [last, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), parsed);
  if (error == std::errc::result_out_of_range) {
    if (power >= 0) return DISP_E_OVERFLOW;
    parsed = negative ? -0.0 : 0.0;
  } else if (error != std::errc() || last != ascii.data() + ascii.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  *value = parsed;
  return S_OK;
}

// A double rounded to the nearest integer, halves to the even one, within 32 bits.
HRESULT RoundDouble(double value, int64_t* rounded) {
  if (std::isnan(value)) return DISP_E_OVERFLOW;
  double whole = std::floor(value);
  double fraction = value - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  if (whole < -2147483648.0 || whole > 2147483647.0) return DISP_E_OVERFLOW;
  *rounded = static_cast<int64_t>(whole);
  return S_OK;
}

HRESULT DoubleOf(const VARIANT& view, double* value) {
  switch (view.vt) {
    case VT_I4: *value = view.lVal; return S_OK;
    case VT_INT: *value = view.intVal; return S_OK;
    case VT_UI1: *value = view.bVal; return S_OK;
    case VT_EMPTY: *value = 0; return S_OK;
    case VT_BSTR: return ParseDouble(view.bstrVal, value);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// The shortest decimal text that reads back as the same double.
std::string DoubleText(double value) {
  char buffer[32];
  auto [last, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, last) : std::string();
}

HRESULT IntegerOf(const VARIANT& view, int64_t* value) {
  switch (view.vt) {
    case VT_R8: return RoundDouble(view.dblVal, value);
    case VT_I4: *value = view.lVal; return S_OK;
    case VT_INT: *value = view.intVal; return S_OK;
    case VT_UI1: *value = view.bVal; return S_OK;
    case VT_EMPTY: *value = 0; return S_OK;
    case VT_BSTR: return ParseInteger(view.bstrVal, value);
    default: return DISP_E_TYPEMISMATCH;
  }
}

HRESULT Coerce(const VARIANT& view, VARTYPE type, VARIANT* result) {
  VariantInit(result);
  switch (type) {
    case VT_I4:
    case VT_INT:
    case VT_UI1: {
      int64_t value = 0;
      HRESULT hr = IntegerOf(view, &value);
      if (FAILED(hr)) return hr;
      if (type == VT_UI1 && (value < 0 || value > 255)) return DISP_E_OVERFLOW;
      result->vt = type;
      if (type == VT_I4) result->lVal = static_cast<LONG>(value);
      if (type == VT_INT) result->intVal = static_cast<INT>(value);
      if (type == VT_UI1) result->bVal = static_cast<BYTE>(value);
      return S_OK;
    }
    case VT_R8: {
      double value = 0;
      HRESULT hr = DoubleOf(view, &value);
      if (FAILED(hr)) return hr;
      result->vt = VT_R8;
      result->dblVal = value;
      return S_OK;
    }
    case VT_BSTR: {
      std::string text;
      switch (view.vt) {
        case VT_I4: text = std::to_string(view.lVal); break;
        case VT_INT: text = std::to_string(view.intVal); break;
        case VT_UI1: text = std::to_string(view.bVal); break;
        case VT_R8: text = DoubleText(view.dblVal); break;
        case VT_EMPTY: break;
        default: return DISP_E_TYPEMISMATCH;
      }
      BSTR converted = nullptr;
      HRESULT hr = TarnwickBstrFromUtf8(text.data(), text.size(), &converted);
      if (FAILED(hr)) return hr;
      result->vt = VT_BSTR;
      result->bstrVal = converted;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (view.vt == VT_EMPTY) {
        result->vt = type;
        result->punkVal = nullptr;
        return S_OK;
      }
      if (view.vt != VT_UNKNOWN && view.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      if (type == VT_DISPATCH && view.vt == VT_UNKNOWN) {
        void* dispatch = nullptr;
        if (view.punkVal && FAILED(view.punkVal->QueryInterface(IID_IDispatch, &dispatch))) {
          return DISP_E_TYPEMISMATCH;
        }
        result->vt = VT_DISPATCH;
        result->pdispVal = static_cast<IDispatch*>(dispatch);
        return S_OK;
      }
      if (view.punkVal) view.punkVal->AddRef();
      result->vt = type;
      result->punkVal = view.punkVal;
      return S_OK;
    case VT_EMPTY:
      return S_OK;
    case VT_NULL:
    case VT_ERROR:
    case kByteArray:
      return DISP_E_TYPEMISMATCH;  // only from their own type, handled by the caller
    default:
      return DISP_E_BADVARTYPE;
  }
}

// Gives dest the new value (dest's own value is cleared first). When dest cannot be cleared,
// value is cleared instead and dest keeps what it held.
HRESULT ReplaceValue(VARIANT* dest, VARIANT* value) {
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(value);
    return hr;
  }
  *dest = *value;
  return S_OK;
}

}  // namespace

extern "C" {

void VariantInit(VARIANT* variant) {
  if (!variant) return;
  std::memset(variant, 0, sizeof *variant);
  variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
  if (!variant) return E_INVALIDARG;
  if (!IsSupported(variant->vt)) return DISP_E_BADVARTYPE;
  if (!(variant->vt & VT_BYREF)) {
    switch (variant->vt) {
      case VT_BSTR:
        SysFreeString(variant->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (variant->punkVal) variant->punkVal->Release();
        break;
      case kByteArray: {
        HRESULT hr = SafeArrayDestroy(variant->parray);
        if (FAILED(hr)) return hr;
        break;
      }
      default:
        break;
    }
  }
  VariantInit(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (!IsSupported(source->vt)) return DISP_E_BADVARTYPE;
  if (dest == source) return S_OK;
  return Guarded([&]() -> HRESULT {
    VARIANT copy;
    HRESULT hr = CopyValue(*source, &copy);
    if (FAILED(hr)) return hr;
    return ReplaceValue(dest, &copy);
  });
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  return Guarded([&]() -> HRESULT {
    VARIANT view;
    if (!ValueView(source, &view)) return DISP_E_BADVARTYPE;
    VARIANT copy;
    HRESULT hr = CopyValue(view, &copy);
    if (FAILED(hr)) return hr;
    return ReplaceValue(dest, &copy);
  });
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE type) {
  (void)flags;
  if (!dest || !source) return E_INVALIDARG;
  if (!IsSupportedValueType(type)) return DISP_E_BADVARTYPE;
  return Guarded([&]() -> HRESULT {
    VARIANT view;
    if (!ValueView(source, &view)) return DISP_E_BADVARTYPE;
    VARIANT result;
    HRESULT hr = view.vt == type ? CopyValue(view, &result) : Coerce(view, type, &result);
    if (FAILED(hr)) return hr;
    // Built from the view before dest is touched, so dest == source is safe.
    return ReplaceValue(dest, &result);
  });
}

}  // extern "C"
