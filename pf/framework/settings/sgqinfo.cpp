#include "settings/sgqinfo.h"

#include "model/datamgr.h"
#include "util/kwfile.h"

namespace Kwpf {

HRESULT CSgqManagerLink::GetFeatureValueW(const std::string& feature, std::u16string* value) {
    if (!manager_ || !value) return E_FAIL;
    std::string text;
    HRESULT hr = manager_->GetFeatureValue(feature, &text);
    if (FAILED(hr)) return hr;
    *value = Utf8ToWide(text);
    return S_OK;
}

}  // namespace Kwpf
