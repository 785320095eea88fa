// The registrar: runs registry scripts (.rgs) to register or unregister a server.
//
// Script syntax (tokens are separated by white space; '...' quotes a name or value, '' inside it
// is one quote):
//     HKCR
//     {
//         Tarnwick.HTTP.1 = s 'HttpComp Class'
//         {
//             CLSID = s '{...}'
//         }
//         NoRemove CLSID
//         {
//             ForceRemove {...} = s 'HttpComp Class'
//             {
//                 ForceRemove 'Programmable'
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'Apartment'
//                 }
//             }
//         }
//     }
// The root is HKCR or HKEY_CLASSES_ROOT (the only one). A key is an optional flag (NoRemove,
// ForceRemove, Delete), a name, an optional "= s 'default value'" and an optional { block } of
// keys and "val NAME = s 'value'" lines. Keywords are case-insensitive; quote a key name that is a
// keyword. Only string values (s) exist. %NAME% in names and values is replaced after the script
// is read (so a path with quotes or blanks is safe): %MODULE% by modulePath, others from the
// replacement table; %% is one %. An unknown %NAME% is a script error.
//
// Register: every key is created and its values written; ForceRemove first deletes an existing
// key of that name with everything below it; Delete deletes the key and writes nothing below it.
// Unregister: a key without NoRemove is deleted with everything below it; a NoRemove key is kept
// and its children are processed (a val directly in it is deleted); a missing key is no error.
// The whole script is one registry transaction: a script error writes nothing. Names and values
// (after replacement) that the registry cannot hold are script errors too: a CR, LF or NUL, keys
// nested more than 512 deep, a key path or value line past the registry file's bounds
// (Registry.h).
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

typedef struct TarnwickReplacement {
  const char* Name;   // without the % signs, compared without regard to case
  const char* Value;  // UTF-8
} TarnwickReplacement;

// Runs script (UTF-8) to register (registering TRUE) or unregister. A script error gives
// E_INVALIDARG with error information "registry script line N: WHAT"; registry failures give the
// registry's HRESULT (Registry.h). modulePath may be null when the script has no %MODULE%; when
// registering, one that is given must be an absolute path (E_INVALIDARG with error information
// otherwise, nothing written): hosts load the registered path as it stands.
TARNWICK_API HRESULT TarnwickRunRegistryScript(const char* script, const char* modulePath,
                                               const TarnwickReplacement* replacements,
                                               UINT replacementCount, BOOL registering);

// The full path of the loaded library (or program) that contains address, in *path (free with
// TarnwickFreeText). E_FAIL when address is in no loaded file or its path cannot be made
// absolute. A server uses it for %MODULE%.
TARNWICK_API HRESULT TarnwickGetModulePath(const void* address, char** path);

TARNWICK_END_C
