// The "geral" page through the settings and the services it reaches: start at login over a real
// unit folder, the transparency slider, "Instalar sozinho", and the update row against the
// stand-in server's releases.

#include <gtest/gtest.h>

#include <QSlider>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "main/account/prefs.h"
#include "main/design/hv_button.h"
#include "main/prefs/hv_switch.h"
#include "platform/login/login.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/server/devserver.h"
#include "tests/support/main_loop.h"
#include "tests/support/release_kit.h"

namespace fs = std::filesystem;

namespace {

using platform::Value;
using prefstest::controlOf;
using prefstest::labelWith;

// Its update checks post real notifications: it takes the bus lock of the suites that stand in
// for the notification service, so none of them counts a notification of ours.
class GeneralPageOnBus : public prefstest::PrefsTest {
protected:
    // The server address is the setting that beforeApp points at the suite's own server.
    GeneralPageOnBus() : PrefsTest({"server"}) {}

    // One server serves the whole suite. Port 0 lets the system pick a free port, so runs side by
    // side do not collide, and the tests ask the server for its address instead of assuming one.
    static void SetUpTestSuite() {
        server = std::make_unique<devserver::DevServer>();
        ASSERT_GT(server->start(0), 0);
    }
    static void TearDownTestSuite() { server.reset(); }

    // All of this has to be in place before the application is made: the folder for the login
    // unit, the server address and the key that releases are checked with. The manifest is
    // published after the server's reset, so each test starts from version "0", which is newer
    // than nothing.
    void beforeApp() override {
        // The unit folder moves into the test's home; the settings store stays where it is.
        const char* config = std::getenv("XDG_CONFIG_HOME");
        // nullopt records that the variable was not set, so TearDown removes it instead of leaving
        // it empty.
        savedConfig = config ? std::optional<std::string>(config) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        // No systemctl: the unit's own link stands for enabling it.
        platform::setSystemctlRunner([](const std::vector<std::string>&) { return std::optional<int>(); });
        Prefs::d().set("server", Value(server->base()));
        // The key is a member of the fixture, and the test framework makes a new fixture for each
        // test, so the updater's static key has to be set again every time.
        Updater::publicKey = key.publicBase64();
        server->reset();
        publish({{"version", "0"}, {"url", "/download/x.zip"}, {"sha256", ""}, {"sig", ""}, {"size", 0}});
    }
    // A skip or a failed ASSERT in the base class only returns from that method. Without this
    // check the lines below would go on with an application that may not exist.
    void SetUp() override {
        PrefsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        app->updater->app = app;
        prefs().show(std::string("geral"));
    }
    // The public key and the runner are static state that outlives the test. The key is cleared,
    // while the runner is again set to one that runs nothing, so later code in this process does
    // not reach systemctl through it.
    void TearDown() override {
        PrefsTest::TearDown();
        Updater::publicKey.clear();
        platform::setSystemctlRunner([](const std::vector<std::string>&) { return std::optional<int>(); });
        if (savedConfig)
            ::setenv("XDG_CONFIG_HOME", savedConfig->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }

    // Puts a manifest on the server through its control address, over HTTP as a client would. A
    // failed ASSERT here marks the test as failed but returns only from this method, so the caller
    // goes on.
    static void publish(const nlohmann::json& manifest) {
        httplib::Client client("127.0.0.1", server->port());
        // The result is empty when the connection fails, so it is tested before its status is
        // read.
        auto answer = client.Post("/_ctl/release", nlohmann::json{{"manifest", manifest}}.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }
    // The signature covers a message made from the release's own fields, so they are filled in
    // first and signed afterwards. The manifest then repeats those same values: a field changed
    // after signing would no longer match. The 64 letters "a" have the length of a SHA-256 in
    // hexadecimal.
    void publishSigned(const std::string& version) {
        Updater::Release release{version, "/download/HalvoraCloud-" + version + ".zip", std::string(64, 'a'), "", "",
                                 10};
        release.sig = key.sign(release.signedMessage());
        publish({{"version", release.version},
                 {"url", release.url},
                 {"sha256", release.sha256},
                 {"sig", release.sig},
                 {"size", release.size}});
    }
    // The title of the update row, which the tests also use to find the button beside it.
    std::string versionTitle() const { return "Versão " + appVersion(); }

    static inline std::unique_ptr<devserver::DevServer> server;
    testsupport::SigningKey key;
    std::optional<std::string> savedConfig;
};

TEST_F(GeneralPageOnBus, RowsInOrderWithTheirTexts) {
    // The expected list is complete and in order, so a new, moved or missing row fails here. The
    // texts for the file manager's actions depend on the machine's own state, so they are chosen
    // with the same call, FinderMenu::isOn.
    auto texts = prefstest::texts(page());
    std::vector<std::string> expected = {"Geral",
                                         "Abrir ao iniciar o computador",
                                         "O app fica na bandeja do sistema, em segundo plano.",
                                         "Idioma",
                                         "Português (Brasil).",
                                         "Ações do botão direito no gerenciador de arquivos",
                                         FinderMenu::isOn()
                                             ? "Ligadas: copiar link, ver no site e enviar para a nuvem."
                                             : "Para aparecerem direto no menu, marque HALVORA nas ações do "
                                               "gerenciador de arquivos.",
                                         "Transparência",
                                         "Mais para a direita, mais vidro.",
                                         "Atualizações",
                                         versionTitle(),
                                         "O app confere sozinho a cada 4 horas.",
                                         "Instalar sozinho",
                                         "Baixa, confere a assinatura e reabre sem perguntar.",
                                         ""};  // the status line, empty
    EXPECT_EQ(texts, expected);
    auto* finder = controlOf<HVButton>(page(), "Ações do botão direito no gerenciador de arquivos");
    ASSERT_NE(finder, nullptr);
    EXPECT_EQ(finder->title(), FinderMenu::isOn() ? "Ajustar" : "Ligar nas ações");
    // The language row has no control: the first below it belongs to the next rows.
    EXPECT_EQ(controlOf<HVButton>(page(), "Idioma"), finder);
    // Both lookups land on the same switch further down, which shows that no switch stands between
    // the language row and "Instalar sozinho".
    EXPECT_EQ(controlOf<HVSwitch>(page(), "Idioma"), controlOf<HVSwitch>(page(), "Instalar sozinho"));
}

TEST_F(GeneralPageOnBus, TheLoginSwitchMakesAndRemovesTheUnit) {
    // The unit is looked for under the XDG_CONFIG_HOME set by beforeApp, so the user's real login
    // units are left alone.
    fs::path unit = folder / "config/systemd/user/app.halvora.cloud.service";
    auto* login = controlOf<HVSwitch>(page(), "Abrir ao iniciar o computador");
    ASSERT_NE(login, nullptr);
    EXPECT_FALSE(login->isOn());
    testing_ui::click(*login);
    // The unit does not have to be there when the click returns, so the test waits for the state,
    // up to ten seconds, before it looks for the file.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app->loginEnabled(); }, 10000));
    EXPECT_TRUE(fs::exists(unit));
    // A page built now shows it on.
    prefs().open("geral", true);
    login = controlOf<HVSwitch>(page(), "Abrir ao iniciar o computador");
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(login->isOn());
    // The second click is on the switch of the rebuilt page. It started out on, so the click turns
    // it off and the unit file goes away.
    testing_ui::click(*login);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !fs::exists(unit); }, 10000));
    EXPECT_FALSE(app->loginEnabled());
}

TEST_F(GeneralPageOnBus, TheSliderWritesGlassAndEveryGlassRedraws) {
    auto* slider = controlOf<QSlider>(page(), "Transparência");
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->size(), QSize(190, 24));
    EXPECT_EQ(slider->value(), 720) << "the default 0.72, in steps of 0.001";
    // In steps of 0.001 the range is 0.1 to 1.0, so the slider cannot reach a glass value of 0.
    EXPECT_EQ(slider->minimum(), 100);
    EXPECT_EQ(slider->maximum(), 1000);
    ASSERT_FALSE(app->view) << "no main panel in this test: the slider skips it";
    CloudView& cloud = *app->cloud->view;
    // No real alpha is negative, so the first comparison at the end of the loop passes for any
    // colour.
    double before = -1;
    // Each value differs from the one before it, starting from 720, because a QSlider reports no
    // change when it is set to the value it already has.
    for (int value : {100, 1000, 345}) {
        // Drawing clears the request to redraw. Without it a request left from earlier would make
        // the check after the slider moves pass by itself.
        prefstest::render(cloud);
        ASSERT_FALSE(cloud.needsDisplay());
        slider->setValue(value);
        EXPECT_DOUBLE_EQ(Prefs::d().numberFor("glass"), value / 1000.0);
        EXPECT_TRUE(cloud.needsDisplay()) << value;
        EXPECT_TRUE(prefs().glass()->needsDisplay()) << value;
        double alpha = prefstest::render(*prefs().glass()).pixelColor(400, 300).alphaF();
        // More glass means less paint: 100 gives 0.9 * 0.7 + 0.12 = 0.75, 1000 gives 0.12, and 345
        // gives 0.655 * 0.7 + 0.12 = 0.5785. The tolerance of 0.01 leaves room for the rounding of
        // an 8-bit colour.
        EXPECT_NEAR(alpha, (1 - value / 1000.0) * 0.7 + 0.12, 0.01);
        EXPECT_NE(alpha, before);
        before = alpha;
    }
}

TEST_F(GeneralPageOnBus, InstalarSozinhoWritesOnlyItsKey) {
    // Reads the settings file itself and not the values in memory. With exceptions turned off, a
    // missing or broken file gives a discarded value, which is not an object.
    auto stored = [] {
        std::ifstream in(Prefs::d().fileName());
        return nlohmann::json::parse(in, nullptr, false);
    };
    auto* automatic = controlOf<HVSwitch>(page(), "Instalar sozinho");
    ASSERT_NE(automatic, nullptr);
    EXPECT_FALSE(automatic->isOn()) << "off on a fresh install";
    nlohmann::json before = stored();
    testing_ui::click(*automatic);
    EXPECT_TRUE(Prefs::on("autoUpdate"));
    nlohmann::json after = stored();
    ASSERT_TRUE(after.is_object());
    // The one key allowed to change is taken out of both copies, so anything else that was added,
    // lost or altered shows up as a difference. If there was no file before the click, what
    // remains has to be an empty object.
    if (before.is_object()) before.erase("autoUpdate");
    after.erase("autoUpdate");
    EXPECT_EQ(after, before.is_object() ? before : nlohmann::json::object());
    EXPECT_FALSE(app->updater->busy) << "switching it installs nothing";
}

TEST_F(GeneralPageOnBus, TheMenusUpdateRowOpensThisPageWithTheChecksLineAndPreferencesTheLastPage) {
    // Leaves backups as the last page used and hides the window, so that openPrefs has both to
    // show the window and to keep the page.
    prefs().open("backups");
    prefs().window()->hide();
    app->openPrefs();
    EXPECT_TRUE(prefs().window()->isVisible());
    EXPECT_EQ(prefs().tab(), "backups");
    prefs().window()->hide();
    // No release waits: the general page, and the manual check's line in its status line.
    app->menuUpdate();
    EXPECT_TRUE(prefs().window()->isVisible());
    EXPECT_EQ(prefs().tab(), "geral");
    // The answer comes from the server after menuUpdate has returned, so the line is empty at
    // first and the test waits for it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !prefs().statusText().empty(); }, 10000));
    EXPECT_EQ(prefs().statusText(), "Você já está na versão mais nova (" + appVersion() + ").");
    EXPECT_TRUE(labelWith(page(), prefs().statusText()));
}

TEST_F(GeneralPageOnBus, ManualCheckWithAndWithoutANewerSignedRelease) {
    struct Case {
        const char* name;
        std::function<void()> publishRelease;
        bool found;
    };
    // The second and third cases offer the same version, 2.0, so being newer is not enough: the
    // signature decides. The first publishes nothing and meets the version "0" left by beforeApp.
    // The case that finds a release comes last, as it is the one that changes the page and its
    // button.
    const Case cases[] = {
        {"nothing newer", [] {}, false},
        {"a newer release without a valid signature",
         [] {
             publish({{"version", "2.0"},
                      {"url", "/download/x.zip"},
                      {"sha256", std::string(64, 'a')},
                      {"sig", "AAAA"},
                      {"size", 10}});
         },
         false},
        {"a newer signed release", [&] { publishSigned("2.0"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What an earlier check found is forgotten first, so the value compared below can come
        // only from this one.
        app->updater->found.reset();
        c.publishRelease();
        prefs().open("geral");
        auto* button = controlOf<HVButton>(page(), versionTitle());
        ASSERT_NE(button, nullptr);
        ASSERT_EQ(button->title(), "Procurar agora");
        EXPECT_EQ(button->style(), HVButton::Style::ghost);
        QPointer<FlipView> built = prefs().page();
        testing_ui::click(*button);
        // This line is set during the click itself, so it can be checked without waiting. The wait
        // below then ends as soon as any other text takes its place.
        EXPECT_EQ(prefs().statusText(), "Conferindo…");
        ASSERT_TRUE(testsupport::waitUntil([&] { return prefs().statusText() != "Conferindo…"; }, 10000));
        std::string line = prefs().statusText();
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(bool(app->updater->found), c.found);
        // With no release accepted the page must not be rebuilt, so the QPointer taken before the
        // click still equals the current page and the button offers another search.
        if (!c.found) {
            EXPECT_EQ(prefs().page(), built.data()) << "the page stays as it was";
            EXPECT_EQ(controlOf<HVButton>(page(), versionTitle())->title(), "Procurar agora");
            continue;
        }
        // Rebuilt in place: the new version, the primary button, and the result line after it.
        EXPECT_NE(prefs().page(), built.data());
        EXPECT_TRUE(labelWith(page(), "A versão 2.0 está pronta para instalar."));
        // The old button belonged to the page that was replaced, so the row is searched again on
        // the new one.
        auto* install = controlOf<HVButton>(page(), versionTitle());
        ASSERT_NE(install, nullptr);
        EXPECT_EQ(install->title(), "Atualizar agora");
        EXPECT_EQ(install->style(), HVButton::Style::primary);
        EXPECT_TRUE(labelWith(page(), line)) << "the status line sits on the new page";
    }
}

}  // namespace
