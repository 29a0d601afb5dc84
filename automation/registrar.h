// The registrar: runs registration scripts over the registry store of the
// current platform, registering or unregistering what they describe.
//
// Script syntax (tokens are separated by white space; quoted tokens use
// single quotes, '' inside them being one quote):
//
//   script   := { root '{' keys '}' }
//   root     := HKCR | HKEY_CLASSES_ROOT | HKLM | HKEY_LOCAL_MACHINE
//   keys     := { key }
//   key      := [ NoRemove | ForceRemove | Delete ] name [ '=' value ] [ '{' items '}' ]
//   items    := { key | 'val' name '=' value }
//   value    := s 'text' | d 'number' | b 'hex bytes'
//
// Placeholders %NAME% inside names and values are replaced by
// AddReplacement's texts (%% is one %); an unknown placeholder is an error.
//
// Register: a key is created (or opened) and its default value set; with
// ForceRemove an existing key is first deleted with everything below it;
// a Delete key is deleted; 'val' entries set named values.
// Unregister: a ForceRemove key goes whole; a plain key's items are
// unregistered first and the key then goes unless other subkeys remain (keys
// that the script doesn't name are left alone); a NoRemove key stays (its
// items are still unregistered); 'val' entries of a key that stays are
// deleted. A key also stays when it holds named values the script doesn't
// name. Missing keys are no error. Roots are never removed.
//
// Results: S_OK; DISP_E_EXCEPTION for a script that doesn't parse (nothing is
// written: the whole script is parsed before the registry is touched);
// E_ACCESSDENIED or E_FAIL when the registry refuses (LastError() names the
// key). The whole script is one update of the store (Registry::Atomically):
// a run that fails part way leaves the store as it was.
#pragma once
#include <map>
#include <string>
#include <string_view>

#include "automation/types.h"

namespace kv::automation {

class Registrar {
public:
    // Out of line, so that a module using a registrar instantiates no
    // standard-library code of its own (which would be exported).
    Registrar();
    ~Registrar();
    Registrar(const Registrar&);
    Registrar(Registrar&&) noexcept;
    Registrar& operator=(const Registrar&);
    Registrar& operator=(Registrar&&) noexcept;

    // Replacement for %name% (name without the percent signs, compared
    // without regard to case), e.g. AddReplacement("MODULE", path).
    void AddReplacement(std::string_view name, std::string_view text);
    void ClearReplacements();

    HRESULT Register(std::string_view script);
    HRESULT Unregister(std::string_view script);

    // What went wrong in the last failed call ("" after success).
    const std::string& LastError() const { return lastError_; }

private:
    std::map<std::string, std::string> replacements_; // upper-case names
    std::string lastError_;
};

} // namespace kv::automation
