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
// The recorded type is that of the value itself, although the C++ parameter is a pointer to it:
// (INT, GetFileRetVal) becomes {"GetFileRetVal", VT_INT, kRetval}.
#define HTTPCOMP_RETVAL(Type, Name) {#Name, HTTPCOMP_VT(Type), kRetval}
// Retval arrives as a parenthesised pair, so writing HTTPCOMP_RETVAL before it forms the macro
// call. Each input brings its own trailing comma, which lets the retval close the list.
// HTTPCOMP_FOR_EACH takes one to eight pairs, so a method without inputs needs the NOARGS row.
// GetHttpFile's array is named kGetHttpFileParams.
#define HTTPCOMP_METHOD_PARAMS(Id, Name, HelpString, Retval, ...) \
  constexpr TarnwickParamDescription k##Name##Params[] = {     \
      HTTPCOMP_FOR_EACH(HTTPCOMP_INPUT, __VA_ARGS__) HTTPCOMP_RETVAL Retval};
#define HTTPCOMP_METHOD HTTPCOMP_METHOD_PARAMS
// Accessors expand to nothing in this pass, because their single parameter comes from the
// templates below.
#define HTTPCOMP_GET(Id, Name, HelpString, Type)
#define HTTPCOMP_PUT(Id, Name, HelpString, Type)
#include "component/automation/IHttpCompMembers.def"
#define HTTPCOMP_METHOD HTTPCOMP_METHOD_PARAMS
// No array is made, since one with zero elements is not valid C++; the member's row carries a null
// pointer instead.
#define HTTPCOMP_METHOD_NOARGS(Id, Name, HelpString)
#define HTTPCOMP_GET(Id, Name, HelpString, Type)
#define HTTPCOMP_PUT(Id, Name, HelpString, Type)
#include "component/automation/IHttpComp2Members.def"
#undef HTTPCOMP_METHOD_PARAMS
#undef HTTPCOMP_INPUT
#undef HTTPCOMP_RETVAL

// An accessor's one parameter: a get's retval, named as the C++ getter names it; a put's value,
// unnamed.
template <VARTYPE Type>
constexpr TarnwickParamDescription kGetParams[1] = {{"pVal", Type, kRetval}};
// There is one array per automation type, not per property: the rows of all LONG puts point at
// kPutParams<VT_I4>.
template <VARTYPE Type>
constexpr TarnwickParamDescription kPutParams[1] = {{nullptr, Type, kIn}};

// One description row per member row; VtableSlot is filled in from the position below.
#define HTTPCOMP_METHOD_ROW(Id, Name, HelpString, Retval, ...) \
  {Id, kMethod, #Name, HelpString, std::size(k##Name##Params), k##Name##Params, 0},
// The name is recorded without the C++ prefix: get_Port and put_Port both appear as "Port", and
// the kind field tells them apart.
#define HTTPCOMP_GET_ROW(Id, Name, HelpString, Type) \
  {Id, kGet, #Name, HelpString, 1, kGetParams<HTTPCOMP_VT(Type)>, 0},
#define HTTPCOMP_PUT_ROW(Id, Name, HelpString, Type) \
  {Id, kPut, #Name, HelpString, 1, kPutParams<HTTPCOMP_VT(Type)>, 0},
#define HTTPCOMP_METHOD_NOARGS_ROW(Id, Name, HelpString) \
  {Id, kMethod, #Name, HelpString, 0, nullptr, 0},

// IHttpComp's rows (IHttpCompMembers.def), then IHttpComp2's own (IHttpComp2Members.def).
constexpr TarnwickMemberDescription kRows[] = {
#define HTTPCOMP_METHOD HTTPCOMP_METHOD_ROW
#define HTTPCOMP_GET HTTPCOMP_GET_ROW
#define HTTPCOMP_PUT HTTPCOMP_PUT_ROW
#include "component/automation/IHttpCompMembers.def"
#define HTTPCOMP_METHOD HTTPCOMP_METHOD_ROW
#define HTTPCOMP_METHOD_NOARGS HTTPCOMP_METHOD_NOARGS_ROW
#define HTTPCOMP_GET HTTPCOMP_GET_ROW
#define HTTPCOMP_PUT HTTPCOMP_PUT_ROW
#include "component/automation/IHttpComp2Members.def"
};
#undef HTTPCOMP_METHOD_ROW
#undef HTTPCOMP_METHOD_NOARGS_ROW
#undef HTTPCOMP_GET_ROW
#undef HTTPCOMP_PUT_ROW

// The members in vtable order: the row at position n is slot 7 + n, after IUnknown's 3 and
// IDispatch's 4 slots, as IHttpComp.h declares them from the same rows. IHttpComp's table is
// the first 45 of IHttpComp2's.
constexpr std::array<TarnwickMemberDescription, std::size(kRows)> InVtableOrder() {
  std::array<TarnwickMemberDescription, std::size(kRows)> members{};
  for (std::size_t n = 0; n < members.size(); ++n) {
    members[n] = kRows[n];
    members[n].VtableSlot = static_cast<UINT>(7 + n);
  }
  return members;
}
constexpr std::array<TarnwickMemberDescription, std::size(kRows)> kMembers = InVtableOrder();
constexpr UINT kIHttpCompMemberCount = 45;
static_assert(kMembers.size() == kIHttpCompMemberCount + 18, "IHttpComp2 adds 18 members");

constexpr USHORT kDualFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
const TarnwickInterfaceDescription kIHttpComp = {"IHttpComp",
                                                 kIidIHttpComp,
                                                 kDualFlags,
                                                 "IHttpComp Interface",
                                                 kIHttpCompMemberCount,
                                                 kMembers.data(),
                                                 nullptr};
// Lists the inherited members again as well as naming its base, so its count is 58 and its slots
// run from 7 to 64.
const TarnwickInterfaceDescription kIHttpComp2 = {"IHttpComp2",
                                                  kIidIHttpComp2,
                                                  kDualFlags,
                                                  "IHttpComp2 Interface",
                                                  static_cast<UINT>(kMembers.size()),
                                                  kMembers.data(),
                                                  &kIHttpComp};

// _IHttpCompEvents: a dispatch interface, its slots those of the C++ IHttpCompEvents.
constexpr TarnwickParamDescription kProgressParams[] = {{"Received", VT_R8, kIn},
                                                        {"Total", VT_R8, kIn}};
// The slot is written out here because this row does not pass through InVtableOrder; 7 is the
// first after the inherited IDispatch slots.
constexpr TarnwickMemberDescription kEventMembers[] = {
    {kDispidProgress, kMethod, "Progress", "event Progress", std::size(kProgressParams),
     kProgressParams, 7}};
// Without the dual flag, unlike the two interfaces above: the object calls its sinks through
// Invoke.
const TarnwickInterfaceDescription kIHttpCompEvents = {"_IHttpCompEvents",
                                                       kIidIHttpCompEvents,
                                                       TYPEFLAG_FDISPATCHABLE,
                                                       "_IHttpCompEvents Interface",
                                                       std::size(kEventMembers),
                                                       kEventMembers,
                                                       nullptr};

const TarnwickInterfaceDescription* const kInterfaces[] = {&kIHttpComp, &kIHttpComp2,
                                                           &kIHttpCompEvents};
// The last field is the class's default interface, which is why kImplemented below does not list
// IHttpComp2 again.
const TarnwickClassDescription kClasses[] = {
    {"HttpComp", kClsidHttpComp, TYPEFLAG_FCANCREATE, "HttpComp Class", &kIHttpComp2}};
// Besides IHttpComp2: IHttpComp, and _IHttpCompEvents as the default source interface.
const TarnwickImplementedInterface kImplemented[] = {
    {&kClasses[0], &kIHttpComp, 0},
    {&kClasses[0], &kIHttpCompEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
// The counts come from std::size, so an entry added to one of the tables above is included without
// a change here.
const TarnwickTypeLibDescription kLibrary = {TARNWICK_TYPELIB_DESCRIPTION_VERSION,
                                             "TARNWICKHTTPLib",
                                             kLibidTarnwickHttp,
                                             kTypeLibMajorVersion,
                                             kTypeLibMinorVersion,
                                             0,
                                             "TarnwickHTTP 2.0 Type Library",
                                             std::size(kInterfaces),
                                             kInterfaces,
                                             std::size(kClasses),
                                             kClasses,
                                             std::size(kImplemented),
                                             kImplemented};

}  // namespace

// The caller gets a reference to static data and has nothing to free.
const TarnwickTypeLibDescription& HttpCompTypeLib() {
  return kLibrary;
}
const TarnwickInterfaceDescription& IHttpCompDescription() {
  return kIHttpComp;
}
// Its base pointer leads to the very object IHttpCompDescription returns.
const TarnwickInterfaceDescription& IHttpComp2Description() {
  return kIHttpComp2;
}
const TarnwickInterfaceDescription& IHttpCompEventsDescription() {
  return kIHttpCompEvents;
}

}  // namespace tarnwick::adapter
