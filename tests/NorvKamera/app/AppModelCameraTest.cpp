// The camera list, the choice of camera and the capture restarts, over the real CameraCapture on
// the fake backend.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CameraModelFixture.h"
#include "NorvKamera/core/AppModel.h"

namespace tessora {
namespace {

using test::CameraModelFixture;

// 0x + location 0x01140000 + vendor 1a2b + product 0003, and the same camera on another port.
constexpr const char* usbHere = "0x011400001a2b0003";
constexpr const char* usbThere = "0x012300001a2b0003";

TEST(AppModelCameraKey, UsbCamerasByVendorProductAndNameOthersByIdentifier) {
    struct Case {
        const char* id;
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {usbHere, "Kamera", "usb-1a2b-0003-Kamera"},
        {usbThere, "Kamera", "usb-1a2b-0003-Kamera"},  // the port does not count
        {"0x1a2b0003", "Kamera", "0x1a2b0003"},           // no location: not the USB form
        {"0x0000000g1a2b0003", "Kamera", "0x0000000g1a2b0003"},
        {"file:/tmp/farbe.png", "Datei farbe.png", "file:/tmp/farbe.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CameraInfo camera;
        camera.id = c.id;
        camera.name = c.name;
        EXPECT_EQ(AppModel::cameraKey(camera), c.key);
    }
}

class AppModelCameraTest : public CameraModelFixture {
protected:
    AppModelCameraTest() { makeModel(); }

    // A copy of the document whose active profile names the camera by id and key.
    AppSettings choosing(std::optional<std::string> id, std::optional<std::string> key) {
        AppSettings settings = model->settings();
        Profile profile = settings.activeProfile();
        profile.cameraID = std::move(id);
        profile.cameraKey = std::move(key);
        settings.setActiveProfile(profile);
        return settings;
    }

    std::optional<std::string> selectedID() {
        const auto camera = model->selectedCamera();
        return camera ? std::optional(camera->id) : std::nullopt;
    }
};

TEST_F(AppModelCameraTest, SelectsByIdThenKeyThenTheFirstCamera) {
    EXPECT_EQ(model->selectedCamera(choosing("b", std::nullopt)), std::nullopt) << "no cameras";
    listCamera("a", "Erste");
    listCamera(usbThere, "Kamera");

    struct Case {
        const char* name;
        std::optional<std::string> id;
        std::optional<std::string> key;
        std::string selected;
    };
    const Case cases[] = {
        {"by id", usbThere, "anything", usbThere},
        {"plugged into another port: by key", usbHere, "usb-1a2b-0003-Kamera", usbThere},
        {"unknown id and key", "z", "usb-ffff-ffff-Kamera", "a"},
        {"neither", std::nullopt, std::nullopt, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto camera = model->selectedCamera(choosing(c.id, c.key));
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->id, c.selected);
    }
}

TEST_F(AppModelCameraTest, SelectingACameraStoresItsKeyOnlyWhenListed) {
    listCamera("a", "Erste");
    listCamera(usbHere, "Kamera");

    model->selectCamera(usbHere);
    EXPECT_EQ(model->activeProfile().cameraID, usbHere);
    EXPECT_EQ(model->activeProfile().cameraKey, "usb-1a2b-0003-Kamera");
    EXPECT_EQ(selectedID(), usbHere);

    // not listed yet: no key, and the first camera until it is
    model->selectCamera("spaeter");
    EXPECT_EQ(model->activeProfile().cameraID, "spaeter");
    EXPECT_EQ(model->activeProfile().cameraKey, std::nullopt);
    EXPECT_EQ(selectedID(), "a");
    listCamera("spaeter", "Später");
    EXPECT_EQ(selectedID(), "spaeter");
}

TEST_F(AppModelCameraTest, CameraSettingsLiveUnderTheSelectedCamerasKey) {
    const CameraSettings wanted{.inputFormat = "640x480@30", .hardware = {{"brightness", 3}}};
    model->setCameraSettings(wanted);
    EXPECT_TRUE(model->settings().cameras.empty()) << "no camera, nothing to store it under";
    EXPECT_EQ(model->cameraSettings(), CameraSettings{});

    listCamera(usbHere, "Kamera");
    model->setCameraSettings(wanted);
    EXPECT_EQ(model->settings().cameras.at("usb-1a2b-0003-Kamera"), wanted);
    EXPECT_EQ(model->cameraSettings(), wanted);
}

TEST_F(AppModelCameraTest, RestartsWithoutForceOnlyWhenCameraOrFormatChanged) {
    testing::FakeCamera& camera = listCamera("a", "Erste");
    EXPECT_EQ(camera.opens, 0) << "nobody looks: the list refresh starts nothing";

    model->addViewer();
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    EXPECT_EQ(model->inputFormat(), (StreamFormatSpec{1280, 720, 30}));
    EXPECT_EQ(logged("Kamera läuft: a 1280x720@30"), 1);

    const std::size_t applied = camera.applied.size();
    model->restartCapture(false);
    settle();
    EXPECT_EQ(camera.applied.size(), applied) << "same camera and format: nothing to do";

    model->restartCapture(true);
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera läuft: a") == 2; }));

    // a stored format that does not parse is the automatic choice, so it changes nothing
    model->setCameraSettings(CameraSettings{.inputFormat = "groß", .hardware = {}});
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera läuft: a 1280x720@30") == 3; }))
        << "the settings change itself restarts";
    model->restartCapture(false);
    settle();
    EXPECT_EQ(logged("Kamera läuft: a"), 3);

    model->setCameraSettings(CameraSettings{.inputFormat = "640x480@30", .hardware = {}});
    ASSERT_TRUE(
        settleUntil([&] { return model->inputFormat() == StreamFormatSpec{640, 480, 30}; }));
}

TEST_F(AppModelCameraTest, TheCameraStopsWhenNobodyLooksOrPrivacyReplacesIt) {
    testing::FakeCamera& camera = listCamera("a", "Erste");
    model->addViewer();
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));

    model->setPrivacy(PrivacyMode::away);
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera steht: a") == 1; }));
    EXPECT_EQ(model->inputFormat(), std::nullopt);
    EXPECT_FALSE(streaming(camera));

    model->setPrivacy(PrivacyMode::live);
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    model->removeViewer();
    model->removeViewer();  // never below 0
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera steht: a") == 2; }));
    EXPECT_EQ(model->viewers(), 0);
    model->restartCapture(true);
    settle();
    EXPECT_EQ(logged("Kamera steht"), 2) << "stopping a stopped camera does nothing";
    EXPECT_EQ(model->inputFormat(), std::nullopt);
}

// A busy camera used to stay dead until a settings change: the failed start kept its request,
// and restarts without force skipped it.
TEST_F(AppModelCameraTest, TheCameraCheckRetriesAFailedStartUntilItRuns) {
    testing::FakeCamera& camera = listCamera("a", "Erste");
    camera.applyError = testing::busy();
    model->addViewer();
    ASSERT_TRUE(settleUntil([&] { return model->cameraError().has_value(); }));
    const std::string busyText = *model->cameraError();

    model->pruefeKamera("Takt");
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera startet nicht") == 2; }));
    EXPECT_EQ(model->cameraError(), busyText) << "the error stays until a start succeeds";
    EXPECT_EQ(model->inputFormat(), std::nullopt);

    model->capture().sessionQueue().sync([&] { camera.applyError = {}; });
    model->pruefeKamera("Takt");
    ASSERT_TRUE(settleUntil([&] { return model->inputFormat().has_value(); }));
    EXPECT_EQ(model->cameraError(), std::nullopt);
    EXPECT_TRUE(streaming(camera));
}

TEST_F(AppModelCameraTest, ARefreshWithoutTheChosenCameraSaysSoAndTakesTheFirst) {
    listCamera("a", "Erste");
    model->selectCamera("b");
    model->updateCameraList();
    settle();
    EXPECT_EQ(logged("Gewählte Kamera fehlt, nehme die erste"), 1);

    listCamera("b", "Zweite");
    EXPECT_EQ(logged("Gewählte Kamera fehlt"), 1) << "listed now";
}

TEST_F(AppModelCameraTest, AConnectedCameraRestartsTheCaptureWithForceAndChecks) {
    useExtension();
    makeModel();  // looks for the extension now
    testing::FakeCamera& first = listCamera("a", "Erste");
    model->addViewer();
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera läuft: a") == 1; }));

    addCamera("b", "Zweite");
    extension->greet({test::ourDevice(), test::PropsMessage{"0", "1280x720@30", ""}});
    model->cameraConnectionChanged();
    extension->waitGreeted();
    ASSERT_TRUE(settleUntil([&] { return logged("Kamera läuft: a") == 2; }))
        << "the same camera, reconfigured";
    EXPECT_EQ(model->cameras().size(), 2u);
    EXPECT_EQ(logged("Mit der Tessora verbunden (Kameraliste)"), 1);
    EXPECT_TRUE(streaming(first));
}

}  // namespace
}  // namespace tessora
