// IHttpComp and IHttpComp2, the dual automation interfaces of the HttpComp class, its outgoing
// interface _IHttpCompEvents, and the identities of the TarnwickHTTP server library (class,
// interfaces, type library, ProgIDs).
//
// IHttpComp2 derives from IHttpComp: its first 45 members are IHttpComp's, with the same slots
// and dispatch ids, and its own (IHttpComp2Members.def) follow from slot 52, with dispatch ids
// from 100 on. It is the class's default interface; QueryInterface gives either interface of
// the same object (one pointer serves both), so a host written for IHttpComp alone is unchanged.
//
// An early-bound C++ host may include this header and call the vtable directly; late-bound hosts
// need only the ProgID and the registered type library. The methods are declared from the rows of
// IHttpCompMembers.def in the order of the interface's function table (slot 7 is the first, after
// IUnknown's 3 and IDispatch's 4) and follow the rules of Interfaces.h (pure virtual, noexcept,
// no destructor, single base).
//
// Conventions of every member:
// - Input strings are the caller's; a null BSTR counts as the empty string. They are read as
//   UTF-16 and handed to the component as UTF-8.
// - A string returned through an out pointer is newly allocated with SysAllocString* and belongs
//   to the caller, who frees it with SysFreeString. The member writes through the out pointer
//   without reading or freeing what it pointed to.
// - Every member returns S_OK; the outcome of an operation travels in its result code (the last
//   argument) and in ShowErrorMessage. A null out pointer gives E_POINTER; running out of memory
//   gives E_OUTOFMEMORY with error information, except for GetHttpFileIntoVar, which then
//   returns the failure variant (VT_UI1 0) with S_OK.
// - Threads: one object serves one call at a time, from one thread at a time; only
//   IHttpComp2::Abort may come from another thread while a call runs (it takes no lock and
//   ends that call with result 48).
#pragma once

#include "component/automation/IHttpCompMembersSupport.h"
#include "platform/automation/Automation.h"

namespace tarnwick {

// {228B518D-F489-4945-9B67-FCBA63BC3926}
inline constexpr CLSID kClsidHttpComp = {
    0x228B518D, 0xF489, 0x4945, {0x9B, 0x67, 0xFC, 0xBA, 0x63, 0xBC, 0x39, 0x26}};
// {6A75CE9F-18B1-43D9-9332-F5D98AB6AE31}
inline constexpr IID kIidIHttpComp = {
    0x6A75CE9F, 0x18B1, 0x43D9, {0x93, 0x32, 0xF5, 0xD9, 0x8A, 0xB6, 0xAE, 0x31}};
// {4F559F97-3227-4C44-98EB-478FC105DBE1}
inline constexpr IID kIidIHttpComp2 = {
    0x4F559F97, 0x3227, 0x4C44, {0x98, 0xEB, 0x47, 0x8F, 0xC1, 0x05, 0xDB, 0xE1}};
// {F1642E64-5F07-4A06-AE94-AAA82804F15A}: _IHttpCompEvents, the class's outgoing interface.
inline constexpr IID kIidIHttpCompEvents = {
    0xF1642E64, 0x5F07, 0x4A06, {0xAE, 0x94, 0xAA, 0xA8, 0x28, 0x04, 0xF1, 0x5A}};
// {F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}
inline constexpr GUID kLibidTarnwickHttp = {
    0xF3C30ED2, 0xBAEC, 0x4AAA, {0x8E, 0x51, 0x36, 0xC7, 0xCB, 0xB1, 0x74, 0x55}};
inline constexpr WORD kTypeLibMajorVersion = 1;
inline constexpr WORD kTypeLibMinorVersion = 0;
inline constexpr const char* kProgIdHttpComp = "Tarnwick.HTTP.1";
inline constexpr const char* kVersionIndependentProgIdHttpComp = "Tarnwick.HTTP";

// The methods, one per row of IHttpCompMembers.def (which says what each member does), in that
// order: GetHttpFile(BSTR IPAddress, ..., INT* GetFileRetVal), put_MakeOffLine(LONG value),
// ..., get_Port(LONG* pVal), put_Port(LONG value), ..., put_ImageToFile(LONG value).
struct IHttpComp : IDispatch {
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...) \
  virtual HRESULT Name(HTTPCOMP_PARAMETERS(Retval, __VA_ARGS__)) noexcept = 0;
#define HTTPCOMP_GET(Id, Name, HelpString, Type) virtual HRESULT get_##Name(Type* pVal) noexcept = 0;
#define HTTPCOMP_PUT(Id, Name, HelpString, Type) virtual HRESULT put_##Name(Type value) noexcept = 0;
#include "component/automation/IHttpCompMembers.def"
};

// IHttpComp's members, then one per row of IHttpComp2Members.def in that order:
// get_HttpStatus(LONG* pVal), get_FinalUrl(BSTR* pVal), get_CertificateAuthorityFile(BSTR* pVal),
// put_CertificateAuthorityFile(BSTR value), ..., put_MaxRedirects(LONG value), Abort(),
// get_ErrorDetail(BSTR* pVal).
// Abort is the one member that may be called from another thread while a call runs.
struct IHttpComp2 : IHttpComp {
#define HTTPCOMP_METHOD(Id, Name, HelpString, Retval, ...) \
  virtual HRESULT Name(HTTPCOMP_PARAMETERS(Retval, __VA_ARGS__)) noexcept = 0;
#define HTTPCOMP_METHOD_NOARGS(Id, Name, HelpString) virtual HRESULT Name() noexcept = 0;
#define HTTPCOMP_GET(Id, Name, HelpString, Type) virtual HRESULT get_##Name(Type* pVal) noexcept = 0;
#define HTTPCOMP_PUT(Id, Name, HelpString, Type) virtual HRESULT put_##Name(Type value) noexcept = 0;
#include "component/automation/IHttpComp2Members.def"
};

// _IHttpCompEvents, the dispatch interface HttpComp calls back while an operation runs: the
// default source interface of the class, reached through its connection point
// (IConnectionPointContainer::FindConnectionPoint(kIidIHttpCompEvents)). A host's sink answers
// IDispatch::Invoke for these dispatch ids; Advise accepts a sink that answers
// kIidIHttpCompEvents or IDispatch.
// - Progress (id 1): Received and Total are byte counts as VT_R8 (Total -1 when unknown), of
//   the body as it arrives (for PutHttpFile, as it is sent), told on the thread that called the
//   operation. A sink's failure never reaches the operation.
// Its type-library name is _IHttpCompEvents (by custom a leading underscore hides an interface
// from object browsers); a C++ name may not begin that way. A C++ sink may
// implement this declaration and answer Invoke through the interface's type information
// (TypeInfoDispatch.h): Progress is slot 7.
inline constexpr DISPID kDispidProgress = 1;
struct IHttpCompEvents : IDispatch {
  virtual HRESULT Progress(DOUBLE Received, DOUBLE Total) noexcept = 0;
};

}  // namespace tarnwick
