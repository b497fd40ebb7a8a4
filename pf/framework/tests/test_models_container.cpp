/*
 * Checks how CDeviceModelContainer fills its model slots: 0 for the plug-in model, 1 for the core
 * model and 2 for the public model. AddModel takes over what it accepts and refuses a second model
 * for a filled slot. The Create and Update calls reuse a model already held and hand it the new
 * binding. Clear deletes the models the container took over, and destruction leaves caller-owned
 * ones alone.
 */
#include <gtest/gtest.h>

#include "model/devicemodel.h"

namespace {

DEVMODEW FullDevmode() {
    DEVMODEW dm{};
    dm.dmSize = sizeof(DEVMODEW);
    return dm;
}

// A model that records what the container hands it.
class RecordingModel : public Kwpf::CDeviceModel {
public:
    // destroyed counts destructor runs, so the test can tell which models were deleted.
    explicit RecordingModel(int* destroyed) : destroyed_(destroyed) {}
    ~RecordingModel() override { ++*destroyed_; }
    void SetPrivateDevmode(Kwpf::PrivateDevmode* priv) override { lastPrivate = priv; }
    void SetCoreHelperUni(IPrintCoreHelperUni* helper) override { lastUni = helper; }
    Kwpf::PrivateDevmode* lastPrivate = nullptr;
    IPrintCoreHelperUni* lastUni = nullptr;

private:
    int* destroyed_;
};

TEST(ModelsContainer, HoldsOneModelPerIndexAndRebinds) {
    int destroyed = 0;
    {
        Kwpf::CDeviceModelContainer container;
        EXPECT_FALSE(container.IsUnidrv());
        EXPECT_EQ(container.GetModel(0), nullptr);

        auto* first = new RecordingModel(&destroyed);
        RecordingModel second(&destroyed);
        ASSERT_TRUE(container.AddModel(0, first));
        // The refused model stays with the caller, a stack object here.
        EXPECT_FALSE(container.AddModel(0, &second));
        EXPECT_EQ(container.GetModel(0), first);

        // A second plug-in model is not made; the held one gets the new private part.
        auto* priv = reinterpret_cast<Kwpf::PrivateDevmode*>(&destroyed);
        container.CreatePlugInModel(nullptr, priv, nullptr);
        EXPECT_EQ(container.GetModel(0), first);
        EXPECT_EQ(first->lastPrivate, priv);
        container.UpdatePrivateDevmode(nullptr);
        EXPECT_EQ(first->lastPrivate, nullptr);

        DEVMODEW a = FullDevmode(), b = FullDevmode();
        b.dmCopies = 8;
        // UpdatePublicDevmode creates the public model when slot 2 is empty. A later
        // CreatePublicModel keeps that model, and it reads the newer device mode.
        container.UpdatePublicDevmode(&a);
        Kwpf::CDeviceModel* pub = container.GetModel(2);
        ASSERT_NE(pub, nullptr);
        container.CreatePublicModel(&b);
        container.UpdatePublicDevmode(&b);
        EXPECT_EQ(container.GetModel(2), pub);
        PCSTR option = nullptr;
        ASSERT_EQ(pub->GetOption("Copies", &option), S_OK);
        EXPECT_STREQ(option, "8");

        // A GPD model marks the container as raster. Binding a PostScript helper afterwards
        // neither replaces the model nor changes IsUnidrv.
        container.CreateGpdModel(nullptr);
        EXPECT_TRUE(container.IsUnidrv());
        Kwpf::CDeviceModel* core = container.GetModel(1);
        container.UpdateCoreHelperPS(nullptr);
        EXPECT_EQ(container.GetModel(1), core);
        EXPECT_TRUE(container.IsUnidrv());

        // Clear deletes first, the only heap model, and a PPD model created afterwards turns
        // IsUnidrv off.
        container.Clear();
        EXPECT_EQ(container.GetModel(0), nullptr);
        EXPECT_EQ(destroyed, 1);
        container.CreatePpdModel(nullptr);
        EXPECT_FALSE(container.IsUnidrv());
    }
    EXPECT_EQ(destroyed, 2);  // the one not taken over, at the end of its scope
}

}  // namespace
