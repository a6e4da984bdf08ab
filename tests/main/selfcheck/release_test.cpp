// The release the stand-in server signs for a run (`--release-key`, `--release-app`), taken the
// way the updater takes it: fetched from the manifest route, verified under the run's key and
// swapped over the install folder; one byte of the package changed or another key refused with
// the install folder left as it was.

#include <gtest/gtest.h>

#include <fstream>

#include "shared/api_error.h"
#include "tests/main/selfcheck/check_fixture.h"

namespace {

using namespace checktest;

class SignedRelease : public CheckTest {
protected:
    void SetUp() override {
        CheckTest::SetUp();
        if (IsSkipped()) return;
        // An install folder of this build's version to be released: a program, a link and the
        // Info.plist, as the build assembles it.
        source = folder / "origem" / "HalvoraCloud.app";
        fs::create_directories(source / "Contents" / "bin");
        platform::atomicWrite(source / "Contents" / "Info.plist",
                              platform::propertyListText({{"CFBundleIdentifier", Updater::identifier},
                                                          {"CFBundleShortVersionString", appVersion()}}));
        platform::atomicWrite(source / "Contents" / "bin" / "HalvoraCloud", "#!/bin/sh\necho nova\n", 0755);
        fs::create_symlink("HalvoraCloud", source / "Contents" / "bin" / "hlv");
        runKey.writePrivate(folder / "chave.pem");
        otherKey.writePrivate(folder / "outra.pem");
        fs::create_directories(folder / "publicada");
        Updater::publicKey = runKey.publicBase64();
    }

    // What the manifest route answers, as the updater reads it.
    Updater::Release fetched() {
        platform::HTTPRequest request;
        request.url = server->base() + "/download/latest.json";
        auto release = Updater::Release::fromManifest(platform::Session{}.send(request).body);
        EXPECT_TRUE(release);
        return release.value_or(Updater::Release{});
    }
    // The swap over the install folder, in a task as the self-check runs it: its refusal, if any.
    std::string swapped(const Updater::Release& release) {
        std::string refusal;
        EXPECT_EQ(inTask([&] {
                      try {
                          app->updater->swap(release, values.appBundle);
                      } catch (const APIError& error) {
                          refusal = error.message;
                      }
                      return 0;
                  }),
                  0);
        return refusal;
    }

    fs::path source;
    testsupport::SigningKey runKey, otherKey;
};

TEST_F(SignedRelease, ItsSignatureVerifiesUnderTheRunsKeyAndItInstallsOverTheApp) {
    json manifest = devserver::publishSigned(*server, folder / "chave.pem", source, folder / "publicada");
    const std::string version = appVersion() + ".1";
    EXPECT_EQ(manifest["version"], version);
    Updater::Release release = fetched();
    EXPECT_EQ(release.version, version);
    EXPECT_TRUE(Updater::newer(release.version, appVersion()));
    EXPECT_TRUE(Updater::verify(release));
    release.version = "99";
    EXPECT_FALSE(Updater::verify(release)) << "the signature covers the version";

    EXPECT_EQ(swapped(fetched()), "");
    auto info = platform::readPropertyList(fs::path(values.appBundle) / "Contents" / "Info.plist");
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["CFBundleShortVersionString"], version);
    EXPECT_EQ((*info)["CFBundleIdentifier"], Updater::identifier);
    EXPECT_EQ(platform::readFile(fs::path(values.appBundle) / "Contents" / "bin" / "HalvoraCloud"),
              "#!/bin/sh\necho nova\n");
    EXPECT_EQ(fs::status(fs::path(values.appBundle) / "Contents" / "bin" / "HalvoraCloud").permissions() &
                  fs::perms::owner_exec,
              fs::perms::owner_exec);
    EXPECT_EQ(fs::read_symlink(fs::path(values.appBundle) / "Contents" / "bin" / "hlv"), "HalvoraCloud");
}

TEST_F(SignedRelease, AChangedPackageOrAnotherKeyIsRefusedAndTheAppStaysAsItWas) {
    struct Case {
        const char* why;
        const char* key;
        bool changeByte;
        bool verifies;
        std::string refusal;
    };
    const Case cases[] = {
        {"one byte of the package changed", "chave.pem", true, true,
         "O arquivo baixado não confere. Nada foi alterado."},
        {"signed by another key", "outra.pem", false, false, "Atualização sem assinatura válida."},
    };
    const auto before = testsupport::folderPrint(values.appBundle);
    for (const auto& c : cases) {
        fs::remove_all(folder / "publicada");
        fs::create_directories(folder / "publicada");
        json manifest = devserver::publishSigned(*server, folder / c.key, source, folder / "publicada");
        if (c.changeByte) {
            fs::path package =
                folder / "publicada" / ("HalvoraCloud-" + manifest["version"].get<std::string>() + ".zip");
            std::fstream file(package, std::ios::binary | std::ios::in | std::ios::out);
            file.seekg(100);
            char byte = 0;
            file.read(&byte, 1);
            file.seekp(100);
            byte = static_cast<char>(byte ^ 0x01);
            file.write(&byte, 1);
        }
        Updater::Release release = fetched();
        EXPECT_EQ(Updater::verify(release), c.verifies) << c.why;
        EXPECT_EQ(swapped(release), c.refusal) << c.why;
        EXPECT_EQ(testsupport::folderPrint(values.appBundle), before) << c.why;
    }
}

}  // namespace
