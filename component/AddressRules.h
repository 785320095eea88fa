// The address rules of every operation in one table: which normalisations turn the host and
// path arguments an operation takes into the names and the path its request uses, and in
// which order. Each operation is one row; what differs between operations is its list of
// rules, not a normaliser of its own.
#pragma once

#include <span>
#include <string>

namespace tarnwick {

// One normalisation step over the host text and the path text.
enum class AddressRule {
  DropScheme,             // DropScheme on the host text
  HostBackslashes,        // every "\" of the host text becomes "/"
  PathBackslashes,        // every "\" of the path text becomes "/"
  SplitPathOffHost,       // with an empty path: the host's tail from its first "/" is the path
  SplitPathOffHostBare,   // the same, the "/" itself dropped from the path
  StripHost,              // leading white space of the host text removed
  StripPath,              // leading white space of the path text removed
  NoteConnectName,        // the name connected to is the host text up to its first "/", now
  CutHostAtSlash,         // the host text ends before its first "/"; its tail is dropped
  JoinAndSplit,           // SplitAddress: host + rooted path, split again at the first "/"
  RootPath,               // "/" goes before a path that does not begin with one
};

// The places that take a host and a path: the operations, and the stages of the download
// that serve GetHttpFile, its mirror and GetHttpFileIntoString.
enum class AddressOperation {
  GetHttpFile,            // the page GetHttpFile asks for, as the page routine gets it
  MirrorEntry,            // a frame or resource the mirror downloads, as the page routine gets it
  Download,               // the download routine (FetchToFile): the server and request path
  GetHttpFileIntoString,  // what GetHttpFileIntoString hands the download routine
  GetHttpFileIntoVar,     // GetHttpFileIntoVar's server and request path
  PutHttpFile,
  DeleteFile,
  GetHeaders,
  PostHttpFile,
};

// What the rules of one row make of a host and a path: the name in the request (Host line,
// a proxy's absolute target, the name checked before connecting to a proxy), the path, and
// the name a direct connection goes to (the host name unless the row notes it earlier).
struct NormalisedAddress {
  std::string host;
  std::string path;
  std::string connectName;
};

// The rules of operation, in the order they apply.
std::span<const AddressRule> AddressRulesOf(AddressOperation operation);

// Applies the rules of operation to host and path. Never fails; any text is an address.
NormalisedAddress NormaliseAddress(AddressOperation operation, std::string host,
                                   std::string path);

}  // namespace tarnwick
