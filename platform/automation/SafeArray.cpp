/*
 * Creates, locks, reads, writes, copies and frees one-dimensional byte arrays, each a heap
 * descriptor that points at a separate heap data block. Both vector constructors fill the
 * descriptor the same way, and SafeArrayDestroy releases the two blocks together. Element access
 * goes through IndexOf, which turns a caller's index into a zero-based offset. The lock count in
 * the descriptor ties the rest together: SafeArrayAccessData raises it, SafeArrayUnaccessData
 * lowers it, and an array can be destroyed only at zero.
 */
#include "SafeArray.h"

#include <cstdlib>
#include <cstring>

namespace {

// Only byte arrays of one dimension exist; the data block is separate so that a copy or a resize
// never moves the descriptor that variants point at.
constexpr USHORT kFeatures = FADF_HAVEVARTYPE;

bool IsByteVector(const SAFEARRAY* array) {
  return array && array->cDims == 1 && array->cbElements == 1;
}

// The subtraction is done in 64 bits because an index and a lower bound of opposite sign can
// differ by more than a LONG holds. With lower bound 5 and 3 elements, index 7 gives offset 2,
// while 4 (offset -1) and 8 (offset 3) give DISP_E_BADINDEX. *offset is written only on success.
HRESULT IndexOf(SAFEARRAY* array, LONG* indices, size_t* offset) {
  if (!IsByteVector(array) || !indices) return E_INVALIDARG;
  int64_t index = static_cast<int64_t>(indices[0]) - array->rgsabound[0].lLbound;
  if (index < 0 || index >= static_cast<int64_t>(array->rgsabound[0].cElements)) {
    return DISP_E_BADINDEX;
  }
  *offset = static_cast<size_t>(index);
  return S_OK;
}

}  // namespace

extern "C" {

// Elements start at zero. The count is widened to size_t before the spare byte is added, so that
// where size_t has 64 bits a count of 0xFFFFFFFF does not wrap to 0.
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elementCount) {
  if (type != VT_UI1) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  // One spare byte keeps the data pointer valid (and distinct) for an empty array.
  array->pvData = std::calloc(static_cast<size_t>(elementCount) + 1, 1);
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  array->cDims = 1;
  array->fFeatures = kFeatures;
  array->cbElements = 1;
  array->cLocks = 0;
  array->rgsabound[0].cElements = elementCount;
  array->rgsabound[0].lLbound = lowerBound;
  return array;
}

// On success the array owns data and SafeArrayDestroy passes it to std::free, so it must come from
// malloc or calloc and hold at least elementCount bytes. On a null return data has not been freed
// and still belongs to the caller.
SAFEARRAY* TarnwickSafeArrayCreateVectorOver(VARTYPE type, LONG lowerBound, ULONG elementCount,
                                             void* data) {
  if (type != VT_UI1 || (!data && elementCount > 0)) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  // An empty array still gets a valid data pointer of its own, like SafeArrayCreateVector's.
  void* owned = data ? data : std::calloc(1, 1);
  if (!owned) {
    std::free(array);
    return nullptr;
  }
  array->pvData = owned;
  array->cDims = 1;
  array->fFeatures = kFeatures;
  array->cbElements = 1;
  array->cLocks = 0;
  array->rgsabound[0].cElements = elementCount;
  array->rgsabound[0].lLbound = lowerBound;
  return array;
}

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, SAFEARRAYBOUND* bounds) {
  if (dimensions != 1 || !bounds) return nullptr;
  return SafeArrayCreateVector(type, bounds[0].lLbound, bounds[0].cElements);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // Nothing has been freed at this point, so the caller can unlock the array and destroy it again.
  if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // Refusing at the maximum keeps the count from wrapping to 0, which would make a locked array
  // look free to destroy.
  if (array->cLocks == 0xFFFFFFFFu) return E_UNEXPECTED;
  ++array->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

// Each success needs one SafeArrayUnaccessData, or the array stays locked. On a failed lock *data
// becomes null.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  HRESULT hr = SafeArrayLock(array);
  *data = SUCCEEDED(hr) ? array->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound 5 with 3 elements gives 7, and an empty array gives one less
// than its lower bound, so 0 gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dimension != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(static_cast<int64_t>(array->rgsabound[0].lLbound) +
                             array->rgsabound[0].cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array ? array->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
  if (!IsByteVector(array) || !type) return E_INVALIDARG;
  *type = VT_UI1;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (!element) return E_INVALIDARG;
  size_t offset = 0;
  HRESULT hr = IndexOf(array, indices, &offset);
  if (FAILED(hr)) return hr;
  std::memcpy(element, static_cast<unsigned char*>(array->pvData) + offset, 1);
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (!element) return E_INVALIDARG;
  size_t offset = 0;
  HRESULT hr = IndexOf(array, indices, &offset);
  if (FAILED(hr)) return hr;
  std::memcpy(static_cast<unsigned char*>(array->pvData) + offset, element, 1);
  return S_OK;
}

// A null source is copied as null with S_OK. The copy keeps the lower bound but starts unlocked,
// whatever locks the source holds.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!copy) return E_INVALIDARG;
  *copy = nullptr;
  if (!array) return S_OK;
  if (!IsByteVector(array)) return E_INVALIDARG;
  SAFEARRAY* fresh = SafeArrayCreateVector(VT_UI1, array->rgsabound[0].lLbound,
                                           array->rgsabound[0].cElements);
  if (!fresh) return E_OUTOFMEMORY;
  std::memcpy(fresh->pvData, array->pvData, array->rgsabound[0].cElements);
  *copy = fresh;
  return S_OK;
}

}  // extern "C"
