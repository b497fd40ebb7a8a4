/*
 * Forwards feature reads, printer-handle access, settings saving and global keyword reads to a
 * model manager, and constraint checks to a constraint handler; both are held as pointers. Each
 * call answers E_FAIL, false or null, or does nothing, while its target is unset.
 */
#include "model/datamgr.h"

namespace Kwpf {

HRESULT CDataMgr::GetValue(const std::string& feature, std::string* value) {
    if (!manager_) {
        // With no manager bound, the out string is cleared, so callers see an empty value along
        // with the failure.
        if (value) value->clear();
        return E_FAIL;
    }
    return manager_->GetFeatureValue(feature, value);
}

HANDLE CDataMgr::GetPrinterHandle() { return manager_ ? manager_->GetPrinterHandle() : nullptr; }

void CDataMgr::SetPrinterHandle(HANDLE printer) {
    if (manager_) manager_->SetPrinterHandle(printer);
}

HRESULT CDataMgr::SaveSettings(HANDLE printer, int context) {
    return manager_ ? manager_->SaveSettings(printer, context) : E_FAIL;
}

HRESULT CDataMgr::GetDeviceKeyword(const std::string& keyword, std::string* value) {
    return manager_ ? manager_->GetGlobalAttribute(keyword, value) : E_FAIL;
}

HRESULT CDataMgr::IsConstrained(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                                CWhyInfo* why) {
    return constraints_ ? constraints_->CheckChangeDefault(ctx1, ctx2, feature, option, why) : E_FAIL;
}

bool CDataMgr::ApplyConstraintActions(int ctx1, int ctx2, const std::string& feature, const std::string& option,
                                      CFinalSolutions* solutions) {
    if (!constraints_) return false;
    bool changed = constraints_->CheckChange(ctx1, ctx2, feature, option, solutions);
    // Secondary actions are resolved only when the first check reports a change, and the answer is
    // then that second step's result.
    if (changed) changed = constraints_->ResolveSecondary(ctx1, ctx2, feature, option, solutions);
    return changed;
}

}  // namespace Kwpf
