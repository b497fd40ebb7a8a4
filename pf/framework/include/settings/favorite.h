// The saved-settings list of a printer: the hex-decoded sub-key names of
// Software\<*RegSubKey:>\<PRNID>\Favorite.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace Kwpf {

class CFavoriteRegInfo {
public:
    // Sets the key path and reads the name list.
    explicit CFavoriteRegInfo(HANDLE printer);
    CFavoriteRegInfo(const CFavoriteRegInfo&) = delete;
    CFavoriteRegInfo& operator=(const CFavoriteRegInfo&) = delete;

    // The name at index, or the empty text when the index is out of range.
    virtual std::u16string GetName(size_t index) const;
    // Exact comparison.
    virtual bool FindIndex(const std::u16string& name, size_t* index) const;
    virtual size_t GetCount() const { return names_.size(); }
    // DeleteKey, then the name list is read again when that answered true.
    virtual bool Delete(const std::u16string& name);
    virtual ~CFavoriteRegInfo() = default;

    // Software\<*RegSubKey:>\<PRNID>\Favorite; empty when the printer has no identity.
    static std::u16string BuildKeyPath(HANDLE printer);
    // The sub-key names of the key path, each decoded with HexStringToWide.
    bool EnumFavoriteNames(std::vector<std::u16string>* out) const;
    // Deletes the sub-key of the hex-encoded name; true when the key path opened.
    bool DeleteKey(const std::u16string& name);

    const std::u16string& GetKeyPath() const { return keyPath_; }
    const std::vector<std::u16string>& GetNames() const { return names_; }

protected:
    std::vector<std::u16string> names_;
    std::u16string keyPath_;
};

}  // namespace Kwpf
