// IHttpComp, the dual automation interface of the HttpComp class, and the identities of the
// TarnwickHTTP server library (class, interface, type library, ProgIDs).
//
// An early-bound C++ host may include this header and call the vtable directly; late-bound hosts
// need only the ProgID and the registered type library. The methods are declared in the order of
// the interface's function table (slot 7 is the first, after IUnknown's 3 and IDispatch's 4) and
// follow the rules of Interfaces.h (pure virtual, noexcept, no destructor, single base).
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
// - Threads: one object serves one call at a time, from one thread at a time.
#pragma once

#include "platform/automation/Automation.h"

namespace tarnwick {

// {228B518D-F489-4945-9B67-FCBA63BC3926}
inline constexpr CLSID kClsidHttpComp = {
    0x228B518D, 0xF489, 0x4945, {0x9B, 0x67, 0xFC, 0xBA, 0x63, 0xBC, 0x39, 0x26}};
// {6A75CE9F-18B1-43D9-9332-F5D98AB6AE31}
inline constexpr IID kIidIHttpComp = {
    0x6A75CE9F, 0x18B1, 0x43D9, {0x93, 0x32, 0xF5, 0xD9, 0x8A, 0xB6, 0xAE, 0x31}};
// {F3C30ED2-BAEC-4AAA-8E51-36C7CBB17455}
inline constexpr GUID kLibidTarnwickHttp = {
    0xF3C30ED2, 0xBAEC, 0x4AAA, {0x8E, 0x51, 0x36, 0xC7, 0xCB, 0xB1, 0x74, 0x55}};
inline constexpr WORD kTypeLibMajorVersion = 1;
inline constexpr WORD kTypeLibMinorVersion = 0;
inline constexpr const char* kProgIdHttpComp = "Tarnwick.HTTP.1";
inline constexpr const char* kVersionIndependentProgIdHttpComp = "Tarnwick.HTTP";

struct IHttpComp : IDispatch {
  // Dispatch id 1: download a resource into a local file (mirrored while MakeOffLine is set).
  virtual HRESULT GetHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                              BSTR ProxyUserName, BSTR ProxyPassword,
                              INT* GetFileRetVal) noexcept = 0;
  virtual HRESULT put_MakeOffLine(LONG value) noexcept = 0;  // 2, write-only
  // 3: upload the local file SourceFilePath to DestinationFilePath with PUT.
  virtual HRESULT PutHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                              BSTR ProxyUserName, BSTR ProxyPassword,
                              INT* PutFileRetVal) noexcept = 0;
  virtual HRESULT get_ShowErrorMessage(BSTR* pVal) noexcept = 0;  // 4
  virtual HRESULT get_Allow(BSTR* pVal) noexcept = 0;             // 5
  // 6: HEAD, filling the reply-header properties.
  virtual HRESULT GetHeaders(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName,
                             BSTR ProxyPassword, INT* HeaderRetVal) noexcept = 0;
  virtual HRESULT get_ContentType(BSTR* pVal) noexcept = 0;       // 8
  virtual HRESULT get_Expires(BSTR* pVal) noexcept = 0;           // 9
  virtual HRESULT get_Date(BSTR* pVal) noexcept = 0;              // 10
  virtual HRESULT get_TransferEncoding(BSTR* pVal) noexcept = 0;  // 11
  virtual HRESULT get_KeepAlive(BSTR* pVal) noexcept = 0;         // 12
  virtual HRESULT get_Connection(BSTR* pVal) noexcept = 0;        // 13
  // 13: writes the Accept-Language line; Connection keeps the last reply's value.
  virtual HRESULT put_Connection(BSTR value) noexcept = 0;
  virtual HRESULT get_ContentLength(LONG* pVal) noexcept = 0;  // 15
  virtual HRESULT get_ContentHeader(BSTR* pVal) noexcept = 0;  // 16, always empty
  // 17: POST SourceData and save the reply into DestinationFilePath.
  virtual HRESULT PostHttpFile(BSTR IPAddress, BSTR SourceFilePath, BSTR DestinationFilePath,
                               BSTR SourceData, BSTR ProxyUserName, BSTR ProxyPassword,
                               INT* PostFileRetVal) noexcept = 0;
  virtual HRESULT get_ServerType(BSTR* pVal) noexcept = 0;  // 18
  virtual HRESULT get_Pragma(BSTR* pVal) noexcept = 0;      // 19
  // 20: DELETE a resource.
  virtual HRESULT DeleteFile(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUser,
                             BSTR ProxyPassword, INT* DeleteFileRetVal) noexcept = 0;
  virtual HRESULT get_Title(BSTR* pVal) noexcept = 0;            // 21
  virtual HRESULT get_ContentLanguage(BSTR* pVal) noexcept = 0;  // 22
  virtual HRESULT get_CacheControl(BSTR* pVal) noexcept = 0;     // 23
  virtual HRESULT get_MIMEVersion(BSTR* pVal) noexcept = 0;      // 24
  virtual HRESULT get_LastModified(BSTR* pVal) noexcept = 0;     // 25
  virtual HRESULT get_ReplyTo(BSTR* pVal) noexcept = 0;          // 26
  // 27: download the reply bytes into a VT_ARRAY|VT_UI1 variant (VT_UI1 0 on failure). FileData
  // is written without being read or cleared first; the array is the caller's.
  virtual HRESULT GetHttpFileIntoVar(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName,
                                     BSTR ProxyPassword, VARIANT* FileData) noexcept = 0;
  virtual HRESULT get_AllowRedirect(LONG* pVal) noexcept = 0;  // 28
  virtual HRESULT put_AllowRedirect(LONG value) noexcept = 0;
  virtual HRESULT get_ProxyDetails(BSTR* pVal) noexcept = 0;  // 29
  virtual HRESULT put_ProxyDetails(BSTR value) noexcept = 0;
  virtual HRESULT get_Port(LONG* pVal) noexcept = 0;  // 30
  virtual HRESULT put_Port(LONG value) noexcept = 0;
  virtual HRESULT get_AcceptEncoding(BSTR* pVal) noexcept = 0;  // 32
  virtual HRESULT put_AcceptEncoding(BSTR value) noexcept = 0;
  virtual HRESULT get_AcceptLanguage(BSTR* pVal) noexcept = 0;  // 33
  virtual HRESULT put_AcceptLanguage(BSTR value) noexcept = 0;
  virtual HRESULT get_UserAgent(BSTR* pVal) noexcept = 0;  // 35
  virtual HRESULT put_UserAgent(BSTR value) noexcept = 0;
  virtual HRESULT get_HttpVersion(BSTR* pVal) noexcept = 0;  // 36
  virtual HRESULT put_HttpVersion(BSTR value) noexcept = 0;
  virtual HRESULT get_Authorization(BSTR* pVal) noexcept = 0;  // 37
  virtual HRESULT put_Authorization(BSTR value) noexcept = 0;
  // 38: download a resource in text mode into a string (a null BSTR on failure).
  virtual HRESULT GetHttpFileIntoString(BSTR IPAddress, BSTR SourceFilePath, BSTR ProxyUserName,
                                        BSTR ProxyPassword, BSTR* FileDataInString) noexcept = 0;
  virtual HRESULT get_ImageToFile(LONG* pVal) noexcept = 0;  // 39
  virtual HRESULT put_ImageToFile(LONG value) noexcept = 0;
};

}  // namespace tarnwick
