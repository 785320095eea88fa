// The registry: HKEY_CLASSES_ROOT of this system, kept in one UTF-8 text file.
//
// Location: the file named by the environment variable TARNWICK_REGISTRY (read on every call);
// otherwise $XDG_DATA_HOME/tarnwick/registry.reg, with ~/.local/share for an unset or empty
// XDG_DATA_HOME. A missing file is an empty registry.
//
// Layout (the .reg export layout):
//     REGEDIT4
//
//     [HKEY_CLASSES_ROOT\Tarnwick.HTTP\CurVer]
//     @="Tarnwick.HTTP.1"
//     "ThreadingModel"="Apartment"
// Every key has its own section (an empty one for a key with no values), keys in sorted order;
// in quoted text backslash and quote are escaped with a backslash. Lines beginning with ";" are
// comments; lines may end in CR LF. A file of blank lines only is an empty registry. Only string
// values exist; a name or value holding CR, LF or NUL cannot be stored (E_INVALIDARG).
//
// Bounds: a key path has at most 512 parts, and no line of the file may be longer than 32768
// bytes (so a key path has at most 32748 bytes, and a value's line - quoted name or @, "=",
// quoted value, escapes counted - at most 32768). A change past them is refused with
// E_INVALIDARG and writes nothing; a file past them does not parse.
//
// Key paths are relative to HKEY_CLASSES_ROOT, their parts separated by "\" (no empty part, no
// CR, LF or NUL). Key and value names are compared without regard to ASCII case and keep the
// case they were created with. A null or empty value name is the key's default value. All texts
// are UTF-8 (the registry stores their bytes as they are).
//
// Reads parse the file afresh (no lock: writers replace the file atomically). Every change takes
// an exclusive lock on the file "registry.reg.lock" beside it (flock, so that threads of one
// process exclude each other too), re-reads the file under the lock, writes a temporary file in
// the same folder, fsyncs it and renames it over the old one: concurrent writers lose nothing and
// a crash never leaves half a file. A file that does not parse gives TARNWICK_E_REGISTRYDAMAGED
// (with error information naming the file, the line and the fault) and is never overwritten.
// Other failures: REGDB_E_READREGDB (cannot read), REGDB_E_WRITEREGDB (cannot lock or write),
// E_INVALIDARG (bad path or value), E_OUTOFMEMORY.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// The file in use, in *path (free with TarnwickFreeText).
TARNWICK_API HRESULT TarnwickRegistryPath(char** path);

// Creates key and any missing parents. S_OK, also when it existed.
TARNWICK_API HRESULT TarnwickRegCreateKey(const char* key);

// Sets a value, creating key and any missing parents.
TARNWICK_API HRESULT TarnwickRegSetValue(const char* key, const char* valueName, const char* data);

// Reads a value into *data (free with TarnwickFreeText). REGDB_E_KEYMISSING when the key does not
// exist, REGDB_E_INVALIDVALUE when it has no such value.
TARNWICK_API HRESULT TarnwickRegGetValue(const char* key, const char* valueName, char** data);

// S_OK when the key exists, S_FALSE when not.
TARNWICK_API HRESULT TarnwickRegKeyExists(const char* key);

// Deletes key with everything below it. S_OK when deleted, S_FALSE when it did not exist.
TARNWICK_API HRESULT TarnwickRegDeleteKey(const char* key);

// Deletes one value. S_OK when deleted, S_FALSE when the key or value did not exist.
TARNWICK_API HRESULT TarnwickRegDeleteValue(const char* key, const char* valueName);

// The name of subkey number index of key (null or "" for the root) in sorted order, in *name
// (free with TarnwickFreeText). TARNWICK_E_NOMOREITEMS past the end, REGDB_E_KEYMISSING.
TARNWICK_API HRESULT TarnwickRegEnumKey(const char* key, UINT index, char** name);

// The name of value number index of key (the default value, when set, has the name "").
TARNWICK_API HRESULT TarnwickRegEnumValue(const char* key, UINT index, char** name);

TARNWICK_END_C
