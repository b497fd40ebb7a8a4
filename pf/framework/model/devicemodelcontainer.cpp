/*
 * Owns the device models by slot: one each for the core, the plug-in description and the public
 * devmode. Models are created on demand and deleted by Clear or the destructor. A Create call does
 * nothing when its slot is taken, so the first core model made decides what IsUnidrv reports. The
 * Update calls rebind an existing model or, for the core and public slots, create one. AddModel
 * takes ownership only when its slot is free.
 */
#include "model/coremodels.h"
#include "model/devicemodel.h"
#include "model/pluginmodel.h"

namespace Kwpf {

// Clear is called qualified, so the destructor runs this class's own version even if a derived
// class overrides it.
CDeviceModelContainer::~CDeviceModelContainer() { CDeviceModelContainer::Clear(); }

void CDeviceModelContainer::Clear() {
    for (auto& entry : models_) delete entry.second;
    models_.clear();
}

void CDeviceModelContainer::CreateGpdModel(IPrintCoreHelperUni* helper) {
    if (models_.count(kCoreModel)) return;
    models_[kCoreModel] = new CDeviceModel_Gpd(helper);
    isUnidrv_ = 1;
}

void CDeviceModelContainer::CreatePpdModel(IPrintCoreHelperPS* helper) {
    if (models_.count(kCoreModel)) return;
    models_[kCoreModel] = new CDeviceModel_Ppd(helper);
    isUnidrv_ = 0;
}

void CDeviceModelContainer::CreatePlugInModel(CDeviceDescription_PlugIn* description, PrivateDevmode* priv,
                                              HANDLE printer) {
    // The plug-in model is made only once, but the private devmode is rebound on every call, even
    // right after creation.
    if (!models_.count(kPlugInModel)) models_[kPlugInModel] = new CDeviceModel_PlugIn(description, priv, printer);
    if (CDeviceModel* model = GetModel(kPlugInModel)) model->SetPrivateDevmode(priv);
}

void CDeviceModelContainer::CreatePublicModel(DEVMODEW* devmode) {
    if (models_.count(kPublicModel)) return;
    models_[kPublicModel] = new CDeviceModel_public(devmode);
}

CDeviceModel* CDeviceModelContainer::GetModel(int index) {
    auto it = models_.find(index);
    return it == models_.end() ? nullptr : it->second;
}

bool CDeviceModelContainer::AddModel(int index, CDeviceModel* model) {
    // A null model or a taken slot answers false, and the caller keeps ownership. On success, the
    // container deletes the model in Clear.
    if (!model || models_.count(index)) return false;
    models_[index] = model;
    return true;
}

bool CDeviceModelContainer::IsUnidrv() { return isUnidrv_ != 0; }

void CDeviceModelContainer::UpdatePublicDevmode(DEVMODEW* devmode) {
    if (CDeviceModel* model = GetModel(kPublicModel))
        model->SetPublicDevmode(devmode);
    else
        CreatePublicModel(devmode);
}

// No plug-in model is created here; without one, the private devmode is dropped.
void CDeviceModelContainer::UpdatePrivateDevmode(PrivateDevmode* priv) {
    if (CDeviceModel* model = GetModel(kPlugInModel)) model->SetPrivateDevmode(priv);
}

void CDeviceModelContainer::UpdateCoreHelperPS(IPrintCoreHelperPS* helper) {
    if (CDeviceModel* model = GetModel(kCoreModel))
        model->SetCoreHelperPS(helper);
    else
        CreatePpdModel(helper);
}

void CDeviceModelContainer::UpdateCoreHelperUni(IPrintCoreHelperUni* helper) {
    if (CDeviceModel* model = GetModel(kCoreModel))
        model->SetCoreHelperUni(helper);
    else
        CreateGpdModel(helper);
}

}  // namespace Kwpf
