/* The runtime's C interface compiles as C and links: C hosts call the same functions. */
#include "platform/automation/Automation.h"

int TarnwickCHeaderCheck(void) {
  BSTR text = SysAllocStringLen(u"abc", 3);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = text;
  VARIANT number;
  VariantInit(&number);
  HRESULT hr = VariantChangeType(&number, &value, 0, VT_I4);
  VariantClear(&value);
  GUID guid;
  HRESULT parsed = TarnwickGuidFromUtf8("{00020400-0000-0000-C000-000000000046}", &guid);
  return hr == DISP_E_TYPEMISMATCH && SUCCEEDED(parsed) && guid.Data1 == IID_IDispatch.Data1 &&
         sizeof(VARIANT) == 24;
}
