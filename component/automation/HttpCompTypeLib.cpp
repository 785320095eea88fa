#include "component/automation/HttpCompTypeLib.h"

#include <array>
#include <iterator>

#include "component/automation/IHttpComp.h"
#include "component/automation/IHttpCompMembersSupport.h"

namespace tarnwick::adapter {
namespace {

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;

// A method's parameters: its inputs, then its retval.
#define HTTPCOMP_INPUT(Type, Name) {#Name, HTTPCOMP_VT(Type), kIn},
#define HTTPCOMP_RETVAL(Type, Name) {#Name, HTTPCOMP_VT(Type), kRetval}
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...)  \
  constexpr TarnwickParamDescription k##Name##Params[] = { \
      HTTPCOMP_FOR_EACH(HTTPCOMP_INPUT, __VA_ARGS__) HTTPCOMP_RETVAL Retval};
#define HTTPCOMP_GET(Id, Name, HelpString, Type)
#define HTTPCOMP_PUT(Id, Name, HelpString, Type)
#include "component/automation/IHttpCompMembers.def"
#undef HTTPCOMP_INPUT
#undef HTTPCOMP_RETVAL

// An accessor's one parameter: a get's retval, named as the C++ getter names it; a put's value,
// unnamed.
template <VARTYPE Type>
constexpr TarnwickParamDescription kGetParams[1] = {{"pVal", Type, kRetval}};
template <VARTYPE Type>
constexpr TarnwickParamDescription kPutParams[1] = {{nullptr, Type, kIn}};

// The rows of IHttpCompMembers.def; VtableSlot is filled in from the position below.
constexpr TarnwickMemberDescription kRows[] = {
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...) \
  {Id, kMethod, #Name, HelpString, std::size(k##Name##Params), k##Name##Params, 0},
#define HTTPCOMP_GET(Id, Name, HelpString, Type) \
  {Id, kGet, #Name, HelpString, 1, kGetParams<HTTPCOMP_VT(Type)>, 0},
#define HTTPCOMP_PUT(Id, Name, HelpString, Type) \
  {Id, kPut, #Name, HelpString, 1, kPutParams<HTTPCOMP_VT(Type)>, 0},
#include "component/automation/IHttpCompMembers.def"
};

// The members in vtable order: the row at position n is slot 7 + n, after IUnknown's 3 and
// IDispatch's 4 slots, as IHttpComp.h declares them from the same rows.
constexpr std::array<TarnwickMemberDescription, std::size(kRows)> InVtableOrder() {
  std::array<TarnwickMemberDescription, std::size(kRows)> members{};
  for (std::size_t n = 0; n < members.size(); ++n) {
    members[n] = kRows[n];
    members[n].VtableSlot = static_cast<UINT>(7 + n);
  }
  return members;
}
constexpr std::array<TarnwickMemberDescription, std::size(kRows)> kMembers = InVtableOrder();
static_assert(kMembers.size() == 45, "IHttpComp has 45 members");

const TarnwickInterfaceDescription kIHttpComp = {
    "IHttpComp",
    kIidIHttpComp,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    "IHttpComp Interface",
    static_cast<UINT>(kMembers.size()),
    kMembers.data()};
const TarnwickInterfaceDescription* const kInterfaces[] = {&kIHttpComp};
const TarnwickClassDescription kClasses[] = {
    {"HttpComp", kClsidHttpComp, TYPEFLAG_FCANCREATE, "HttpComp Class", &kIHttpComp}};
const TarnwickTypeLibDescription kLibrary = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                             "TARNWICKHTTPLib",
                                             kLibidTarnwickHttp,
                                             kTypeLibMajorVersion,
                                             kTypeLibMinorVersion,
                                             0,
                                             "TarnwickHTTP 2.0 Type Library",
                                             1,
                                             kInterfaces,
                                             1,
                                             kClasses};

}  // namespace

const TarnwickTypeLibDescription& HttpCompTypeLib() {
  return kLibrary;
}
const TarnwickInterfaceDescription& IHttpCompDescription() {
  return kIHttpComp;
}

}  // namespace tarnwick::adapter
