#include "component/automation/HttpCompTypeLib.h"

#include "component/automation/IHttpComp.h"

namespace tarnwick::adapter {
namespace {

constexpr USHORT kIn = PARAMFLAG_FIN;
constexpr USHORT kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr USHORT kMethod = TARNWICK_MEMBER_METHOD;
constexpr USHORT kGet = TARNWICK_MEMBER_PROPERTYGET;
constexpr USHORT kPut = TARNWICK_MEMBER_PROPERTYPUT;

const TarnwickParamDescription kGetHttpFileParams[] = {
    {"IPAddress", VT_BSTR, kIn},           {"SourceFilePath", VT_BSTR, kIn},
    {"DestinationFilePath", VT_BSTR, kIn}, {"ProxyUserName", VT_BSTR, kIn},
    {"ProxyPassword", VT_BSTR, kIn},       {"GetFileRetVal", VT_INT, kRetval}};
const TarnwickParamDescription kPutHttpFileParams[] = {
    {"IPAddress", VT_BSTR, kIn},           {"SourceFilePath", VT_BSTR, kIn},
    {"DestinationFilePath", VT_BSTR, kIn}, {"ProxyUserName", VT_BSTR, kIn},
    {"ProxyPassword", VT_BSTR, kIn},       {"PutFileRetVal", VT_INT, kRetval}};
const TarnwickParamDescription kGetHeadersParams[] = {{"IPAddress", VT_BSTR, kIn},
                                                      {"SourceFilePath", VT_BSTR, kIn},
                                                      {"ProxyUserName", VT_BSTR, kIn},
                                                      {"ProxyPassword", VT_BSTR, kIn},
                                                      {"HeaderRetVal", VT_INT, kRetval}};
const TarnwickParamDescription kPostHttpFileParams[] = {
    {"IPAddress", VT_BSTR, kIn},           {"SourceFilePath", VT_BSTR, kIn},
    {"DestinationFilePath", VT_BSTR, kIn}, {"SourceData", VT_BSTR, kIn},
    {"ProxyUserName", VT_BSTR, kIn},       {"ProxyPassword", VT_BSTR, kIn},
    {"PostFileRetVal", VT_INT, kRetval}};
const TarnwickParamDescription kDeleteFileParams[] = {{"IPAddress", VT_BSTR, kIn},
                                                      {"SourceFilePath", VT_BSTR, kIn},
                                                      {"ProxyUser", VT_BSTR, kIn},
                                                      {"ProxyPassword", VT_BSTR, kIn},
                                                      {"DeleteFileRetVal", VT_INT, kRetval}};
const TarnwickParamDescription kGetHttpFileIntoVarParams[] = {{"IPAddress", VT_BSTR, kIn},
                                                              {"SourceFilePath", VT_BSTR, kIn},
                                                              {"ProxyUserName", VT_BSTR, kIn},
                                                              {"ProxyPassword", VT_BSTR, kIn},
                                                              {"FileData", VT_VARIANT, kRetval}};
const TarnwickParamDescription kGetHttpFileIntoStringParams[] = {
    {"IPAddress", VT_BSTR, kIn},
    {"SourceFilePath", VT_BSTR, kIn},
    {"ProxyUserName", VT_BSTR, kIn},
    {"ProxyPassword", VT_BSTR, kIn},
    {"FileDataInString", VT_BSTR, kRetval}};
const TarnwickParamDescription kStringGet[] = {{"pVal", VT_BSTR, kRetval}};
const TarnwickParamDescription kLongGet[] = {{"pVal", VT_I4, kRetval}};
const TarnwickParamDescription kStringPut[] = {{nullptr, VT_BSTR, kIn}};
const TarnwickParamDescription kLongPut[] = {{nullptr, VT_I4, kIn}};

// One row per accessor, in the order of IHttpComp's function table (slot 7 first).
const TarnwickMemberDescription kMembers[] = {
    {1, kMethod, "GetHttpFile", "method GetHttpFile", 6, kGetHttpFileParams, 7},
    {2, kPut, "MakeOffLine", "property MakeOffLine", 1, kLongPut, 8},
    {3, kMethod, "PutHttpFile", "method PutHttpFile", 6, kPutHttpFileParams, 9},
    {4, kGet, "ShowErrorMessage", "property ShowErrorMessage", 1, kStringGet, 10},
    {5, kGet, "Allow", "property Allow", 1, kStringGet, 11},
    {6, kMethod, "GetHeaders", "method GetHeaders", 5, kGetHeadersParams, 12},
    {8, kGet, "ContentType", "property ContentType", 1, kStringGet, 13},
    {9, kGet, "Expires", "property Expires", 1, kStringGet, 14},
    {10, kGet, "Date", "property Date", 1, kStringGet, 15},
    {11, kGet, "TransferEncoding", "property TransferEncoding", 1, kStringGet, 16},
    {12, kGet, "KeepAlive", "property KeepAlive", 1, kStringGet, 17},
    {13, kGet, "Connection", "property Connection", 1, kStringGet, 18},
    {13, kPut, "Connection", "property Connection", 1, kStringPut, 19},
    {15, kGet, "ContentLength", "property ContentLength", 1, kLongGet, 20},
    {16, kGet, "ContentHeader", "property ContentHeader", 1, kStringGet, 21},
    {17, kMethod, "PostHttpFile", "method PostHttpFile", 7, kPostHttpFileParams, 22},
    {18, kGet, "ServerType", "property ServerType", 1, kStringGet, 23},
    {19, kGet, "Pragma", "property Pragma", 1, kStringGet, 24},
    {20, kMethod, "DeleteFile", "method DeleteFile", 5, kDeleteFileParams, 25},
    {21, kGet, "Title", "property Title", 1, kStringGet, 26},
    {22, kGet, "ContentLanguage", "property ContentLanguage", 1, kStringGet, 27},
    {23, kGet, "CacheControl", "property CacheControl", 1, kStringGet, 28},
    {24, kGet, "MIMEVersion", "property MIMEVersion", 1, kStringGet, 29},
    {25, kGet, "LastModified", "property LastModified", 1, kStringGet, 30},
    {26, kGet, "ReplyTo", "property ReplyTo", 1, kStringGet, 31},
    {27, kMethod, "GetHttpFileIntoVar", "method GetHttpFileIntoVar", 5, kGetHttpFileIntoVarParams,
     32},
    {28, kGet, "AllowRedirect", "property AllowRedirect", 1, kLongGet, 33},
    {28, kPut, "AllowRedirect", "property AllowRedirect", 1, kLongPut, 34},
    {29, kGet, "ProxyDetails", "property ProxyDetails", 1, kStringGet, 35},
    {29, kPut, "ProxyDetails", "property ProxyDetails", 1, kStringPut, 36},
    {30, kGet, "Port", "property Port", 1, kLongGet, 37},
    {30, kPut, "Port", "property Port", 1, kLongPut, 38},
    {32, kGet, "AcceptEncoding", "property AcceptEncoding", 1, kStringGet, 39},
    {32, kPut, "AcceptEncoding", "property AcceptEncoding", 1, kStringPut, 40},
    {33, kGet, "AcceptLanguage", "property AcceptLanguage", 1, kStringGet, 41},
    {33, kPut, "AcceptLanguage", "property AcceptLanguage", 1, kStringPut, 42},
    {35, kGet, "UserAgent", "property UserAgent", 1, kStringGet, 43},
    {35, kPut, "UserAgent", "property UserAgent", 1, kStringPut, 44},
    {36, kGet, "HttpVersion", "property HttpVersion", 1, kStringGet, 45},
    {36, kPut, "HttpVersion", "property HttpVersion", 1, kStringPut, 46},
    {37, kGet, "Authorization", "property Authorization", 1, kStringGet, 47},
    {37, kPut, "Authorization", "property Authorization", 1, kStringPut, 48},
    {38, kMethod, "GetHttpFileIntoString", "method GetHttpFileIntoString", 5,
     kGetHttpFileIntoStringParams, 49},
    {39, kGet, "ImageToFile", "property ImageToFile", 1, kLongGet, 50},
    {39, kPut, "ImageToFile", "property ImageToFile", 1, kLongPut, 51},
};
static_assert(sizeof kMembers / sizeof kMembers[0] == 45, "IHttpComp has 45 members");

const TarnwickInterfaceDescription kIHttpComp = {
    "IHttpComp",
    kIidIHttpComp,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    "IHttpComp Interface",
    sizeof kMembers / sizeof kMembers[0],
    kMembers};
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
