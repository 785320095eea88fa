// The registry: HKEY_CLASSES_ROOT of this system, kept in UTF-8 text files.
//
// Files. There are two: the user's own, $XDG_DATA_HOME/tarnwick/registry.reg (~/.local/share for
// an unset or empty XDG_DATA_HOME), and the system's, /var/lib/tarnwick/registry.reg, which
// packages register into. The environment variable TARNWICK_SYSTEM_REGISTRY, when set and not
// empty, names another file to use as the system's (tests and staged installs use it, so that
// they never touch /var/lib). The environment variable TARNWICK_REGISTRY, when set and not empty,
// names a file that is then the only one read and written: the user's file and the system's are
// both left out. The variables are read on every call. A missing file is an empty registry.
//
// Lookups. Every read - the functions below, CLSIDFromProgID (with CurVer), CoGetClassObject
// (CLSID\{...}\InprocServer32) and LoadRegTypeLib (TypeLib and Interface keys) - sees the user's
// file over the system's, key by key:
//   - a key exists when either file holds it;
//   - a key that the user's file holds has the values of the user's key only: the system's same
//     key (same path, names compared without regard to case) is hidden, values it has that the
//     user's key lacks included; the user's spelling of its name is kept;
//   - the subkeys of a key are those of both files, each by the same rule.
// So a ProgID, a class's InprocServer32 or a type library's path that the user registered wins
// over the system's, while what only the system file registers stays visible; one file's
// registration of a class never mixes with the other's values for the same key.
// A damaged or unreadable user file fails every lookup (its keys might hide any of the system's).
// A damaged or unreadable system file fails only the lookups that the user's file does not
// answer on its own. The user's file answers for a key it holds (its values, TarnwickRegGetValue,
// TarnwickRegKeyExists and TarnwickRegEnumValue of it), for a ProgID whose whole CurVer chain and
// CLSID it holds, a class whose InprocServer32 it holds and a type library whose path it holds;
// every other lookup, TarnwickRegEnumKey included (subkeys come from both files), gives the
// system file's error: TARNWICK_E_REGISTRYDAMAGED or REGDB_E_READREGDB, with error information
// naming that file.
//
// Changes go to one file: the user's, or TARNWICK_REGISTRY's file; the system's after
// TarnwickSelectRegistry(TARNWICK_REGISTRY_SYSTEM). A new file gets mode 0644 and an existing one
// keeps its mode. Missing folders are created: those of the system file with mode 0755 whatever
// the umask, so that every user can read it; those of the user's file with 0755 less the umask.
//
// Trust. A registry decides which library a host loads, so a file is used only as OpenSSH uses
// its files (StrictModes): the registry file, its lock file and the folder holding them must
// each be owned by the user reading them (the effective user) or by root, and writable by
// neither group nor others. The registry file must be a regular file and is never followed when
// it is a symbolic link; so is the lock file, which a change opens with O_NOFOLLOW (a read,
// which does not open it, checks its owner and mode). The checks hold for every read and every
// change, of the user's file and the system's alike; the folder is opened and checked once and
// every later step works inside it (openat, renameat), never through its path again. A file
// that fails them gives REGDB_E_READREGDB, with error information "the registry file F is not
// trusted: its folder D is writable by its group and others (mode 0777) (...)" naming the file,
// what failed and why; a change then writes nothing (in a trusted folder it may leave its lock
// file, as every change does). A missing file is an empty registry only in a trusted folder; a
// missing folder is an empty registry (a change creates it, 0755, so it is trusted). A folder
// that others can write is refused, never tightened: what was planted in it while it was open
// cannot be told from what its owner put there. Library paths in the registry must be absolute
// (Creation.h, TypeLib.h, Registrar.h).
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
// Reads parse the files afresh (no lock: writers replace a file atomically). Every change takes
// an exclusive lock on the file "registry.reg.lock" beside the file it changes (flock, so that
// threads of one process exclude each other too), re-reads that file under the lock, writes a
// temporary file in the same folder, fsyncs it and renames it over the old one: concurrent
// writers lose nothing and a crash never leaves half a file. The rules are the same for the
// user's file and the system's. A file that does not parse gives TARNWICK_E_REGISTRYDAMAGED (with
// error information naming the file, the line and the fault) and is never overwritten.
// Other failures, each with error information naming the file and the reason: REGDB_E_READREGDB
// (cannot read, or not trusted), E_ACCESSDENIED (a change that the file, its folder or its lock file does not
// permit - EACCES, EPERM, EROFS - and a file without write permission is not replaced),
// REGDB_E_WRITEREGDB (cannot lock or write for another reason); and E_INVALIDARG (bad path or
// value), E_OUTOFMEMORY. A change that fails leaves the file as it was and no temporary behind.
#pragma once

#include "AutomationTypes.h"

TARNWICK_BEGIN_C

// Which files this process uses, for all its threads until it is changed again (E_INVALIDARG for
// another number). A host that manages registrations - tarnwick-register - selects the one file
// it changes, so that the server entry points it calls (DllRegisterServer and
// DllUnregisterServer, which run the registrar and RegisterTypeLib) write there and its checks
// afterwards read that file alone.
//   TARNWICK_REGISTRY_DEFAULT  lookups: the user's file over the system's, or TARNWICK_REGISTRY's
//                              file alone; changes: the user's file or TARNWICK_REGISTRY's
//   TARNWICK_REGISTRY_USER     the user's file (or TARNWICK_REGISTRY's) alone, for both
//   TARNWICK_REGISTRY_SYSTEM   the system file alone, for both, whatever TARNWICK_REGISTRY says
#define TARNWICK_REGISTRY_DEFAULT 0u
#define TARNWICK_REGISTRY_USER 1u
#define TARNWICK_REGISTRY_SYSTEM 2u
TARNWICK_API HRESULT TarnwickSelectRegistry(UINT files);

// The file that changes go to, in *path (free with TarnwickFreeText). E_FAIL when there is none
// (no TARNWICK_REGISTRY and no home folder).
TARNWICK_API HRESULT TarnwickRegistryPath(char** path);

// The system file (TARNWICK_SYSTEM_REGISTRY's, else /var/lib/tarnwick/registry.reg), in *path,
// whether or not this process reads it.
TARNWICK_API HRESULT TarnwickSystemRegistryPath(char** path);

// Creates key and any missing parents. S_OK, also when it existed.
TARNWICK_API HRESULT TarnwickRegCreateKey(const char* key);

// Sets a value, creating key and any missing parents.
TARNWICK_API HRESULT TarnwickRegSetValue(const char* key, const char* valueName, const char* data);

// Reads a value into *data (free with TarnwickFreeText). REGDB_E_KEYMISSING when the key does not
// exist, REGDB_E_INVALIDVALUE when it has no such value.
TARNWICK_API HRESULT TarnwickRegGetValue(const char* key, const char* valueName, char** data);

// S_OK when the key exists (in either file), S_FALSE when not.
TARNWICK_API HRESULT TarnwickRegKeyExists(const char* key);

// Deletes key with everything below it. S_OK when deleted, S_FALSE when it did not exist. Like
// every change it touches only the file that changes go to: a key that the system file holds
// as well stays visible to lookups.
TARNWICK_API HRESULT TarnwickRegDeleteKey(const char* key);

// Deletes one value. S_OK when deleted, S_FALSE when the key or value did not exist.
TARNWICK_API HRESULT TarnwickRegDeleteValue(const char* key, const char* valueName);

// The name of subkey number index of key (null or "" for the root) in sorted order, in *name
// (free with TarnwickFreeText). TARNWICK_E_NOMOREITEMS past the end, REGDB_E_KEYMISSING.
TARNWICK_API HRESULT TarnwickRegEnumKey(const char* key, UINT index, char** name);

// The name of value number index of key (the default value, when set, has the name "").
TARNWICK_API HRESULT TarnwickRegEnumValue(const char* key, UINT index, char** name);

TARNWICK_END_C
