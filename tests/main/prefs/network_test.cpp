// The "shots" and "rede" pages: the screenshot switch and pop-up, the metered-network switch
// reaching the account's session, and the server field, whose change signs every account out
// on the server that issued its token (two stand-in servers over real HTTP).

#include <gtest/gtest.h>

#include <QLineEdit>
#include <algorithm>

#include "main/account/account.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/prefs/hv_switch.h"
#include "platform/fs/fs.h"
#include "platform/secret/secret.h"
#include "tests/main/prefs/prefs_fixture.h"
#include "tests/platform_qt/events.h"
#include "tests/server/devserver.h"
#include "tests/support/main_loop.h"

namespace {

using platform::Value;
using prefstest::childOf;
using prefstest::controlOf;
using prefstest::labelWith;
using testsupport::waitUntil;

// The status line's text once a new address was taken; the one below follows a refused address.
// Both are compared whole, so a change of wording on the page has to be made here too.
const char* const changed = "Endereço trocado. Entre de novo na conta.";
const char* const refused = "Use um endereço que comece com https://";

// Types `text` into the page's server field and confirms it, as Return does.
void enter(QWidget* page, const std::string& text) {
    // Looks only among the page's direct children. A failed ASSERT leaves this function but not
    // the test that called it, which goes on to its own checks.
    auto* field = childOf<QLineEdit>(page);
    ASSERT_TRUE(field);
    field->setText(QString::fromStdString(text));
    // setText does not emit returnPressed, so the signal is sent by hand; the field then needs
    // neither focus nor a key event.
    emit field->returnPressed();
}

class ShortPages : public prefstest::PrefsTest {
protected:
    // The keys go to AppFixture together with the five that PrefsTest adds itself. Each setting
    // the tests below write or toggle is listed here.
    ShortPages() : PrefsTest({"server", "expensive", "constrained", "shots", "shotsBefore", "shotDone"}) {}
};

TEST_F(ShortPages, ServerFieldStoresOnlyValidNewAddresses) {
    struct Case {
        std::string inUse;  // "server" before, "" for the default
        std::string typed;
        std::string stored;  // "server" after
        std::string status;  // the status line after ("antes" when untouched)
        std::string shown;   // the field's text after
    };
    const std::string other = "https://outro.exemplo.com";
    // Spaces and slashes are trimmed from both ends before comparing. The first row trims to the
    // default address and is stored as "", not as text. The second trims to the address already in
    // use, so nothing is written and the field keeps what was typed. A refused address puts the
    // one in use back. Plain http passes for localhost but not for exemplo.com, and a path such as
    // /api is kept.
    const Case cases[] = {
        {other, " https://nuvem.halvora.cloud/ ", "", changed, Account::defaultServer},
        {other, "  /" + other + "// ", other, "antes", "  /" + other + "// "},
        {"", "nuvem.exemplo.com", "", refused, Account::defaultServer},
        {other, "http://exemplo.com", other, refused, other},
        {other, "ftp://exemplo.com", other, refused, other},
        {"", "http://localhost:9999/", "http://localhost:9999", changed, "http://localhost:9999"},
        {"", "https://novo.exemplo.com/api", "https://novo.exemplo.com/api", changed, "https://novo.exemplo.com/api"},
    };
    for (const auto& c : cases) {
        // Written before the page is shown, so the field starts from this row's address and not
        // from what the previous row left.
        Prefs::d().set("server", Value(c.inUse));
        prefs().show(std::string("rede"));
        ASSERT_EQ(childOf<QLineEdit>(page())->text().toStdString(), Account::server()) << c.typed;
        // A marker the page never writes by itself: finding it afterwards proves that the status
        // line was left alone, which an empty text could not tell apart from a cleared one.
        prefs().note("antes");
        enter(page(), c.typed);
        // Widgets dropped by the change wait for a deferred delete. They go before the checks,
        // which ask for the page and its field afresh instead of keeping pointers across the
        // change.
        prefstest::flushDeletes();
        EXPECT_EQ(Prefs::str("server"), c.stored) << c.typed;
        EXPECT_EQ(prefs().statusText(), c.status) << c.typed;
        EXPECT_EQ(childOf<QLineEdit>(page())->text().toStdString(), c.shown) << c.typed;
    }
}

TEST_F(ShortPages, MeteredSwitchRebuildsTheAccountsSession) {
    Prefs::d().set("expensive", Value(true));
    // The setting was written straight to the store, so the account is told by hand. The next line
    // confirms that the session starts out allowing metered networks; without that, the check
    // after the click would prove nothing.
    Account::shared().networkChanged();
    ASSERT_TRUE(Account::shared().wire().session.allowsExpensive);
    prefs().show(std::string("rede"));
    auto* metered = controlOf<HVSwitch>(page(), "Usar redes com limite de dados");
    ASSERT_TRUE(metered && metered->isOn());
    testing_ui::click(*metered);
    EXPECT_FALSE(Prefs::on("expensive"));
    // wire() is asked again after the click, not kept from before, so the session in use now is
    // the one examined.
    EXPECT_FALSE(Account::shared().wire().session.allowsExpensive) << "transfers now refuse metered networks";
    // Flipping one switch must not write the other's key. It also means the next switch starts
    // from its default, which is off: a single click then has to allow constrained networks.
    EXPECT_FALSE(Prefs::d().stored("constrained"));
    testing_ui::click(*controlOf<HVSwitch>(page(), "Usar no Modo de Dados Reduzidos"));
    EXPECT_TRUE(Account::shared().wire().session.allowsConstrained);
    EXPECT_TRUE(labelWith(page(), "Servidor"));
}

TEST_F(ShortPages, ScreenshotRowsShowAndWriteTheirSettings) {
    // No item stands for "zip". The pop-up must then select the link item instead of showing
    // nothing or a wrong choice.
    Prefs::d().set("shotDone", Value(std::string("zip")));
    prefs().show(std::string("shots"));
    auto* done = controlOf<platform::PopUpButton>(page(), "Quando a captura ficar pronta");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->itemTitle(done->indexOfSelectedItem()), "Copiar o link") << "an unknown value";
    // Selecting from code and the signal are two steps: the first moves the selection, the second
    // reports the choice with the same index. Both carry 2, the item stored as "open".
    done->selectItem(2);
    emit done->activated(2);
    EXPECT_EQ(Prefs::str("shotDone"), "open");

    Prefs::d().set("shots", Value(true));
    // The page on show was built before "shots" was written, so it is opened again and the switch
    // looked up anew. Starting from on, one click has to store off.
    prefs().open("shots");
    auto* shots = controlOf<HVSwitch>(page(), "Salvar capturas de tela na nuvem");
    ASSERT_TRUE(shots && shots->isOn());
    testing_ui::click(*shots);
    EXPECT_FALSE(Prefs::on("shots")) << "the application stored the switch's new state";
}

// Each page drawn offscreen: every label clear of the others, in the row order, with something
// drawn where its first row's title is. HLV_PAGE_PNGS names a folder to keep the pictures in.
TEST_F(ShortPages, EachPageDrawsItsRowsWhereTheLayoutPutsThem) {
    for (const char* id : {"shots", "rede", "notif", "hd", "sync"}) {
        SCOPED_TRACE(id);
        prefs().show(std::string(id));
        prefs().open(id, true);  // without the fade
        prefstest::flushDeletes();
        auto labels = prefstest::labels(page());
        // The checks below read labels[1], so a page with too few labels must stop here and not
        // index past the end.
        ASSERT_GE(labels.size(), 3u);
        // Compares each pair once. QRect works in whole pixels, so labels that merely touch do not
        // intersect: one covering rows 0 to 9 is clear of one starting at row 10. Hidden labels
        // are compared too, since labels() does not filter them.
        for (size_t i = 1; i < labels.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_FALSE(labels[i]->geometry().intersects(labels[j]->geometry()))
                    << labels[i]->text() << " over " << labels[j]->text();
        // The image starts transparent and is rendered without the window background, so a pixel
        // with any alpha was painted by the page or its children. One such pixel inside the label
        // is enough, and both loops stop at it.
        QImage image = prefstest::render(*page());
        QRect first = labels[1]->geometry();
        bool drawn = false;
        for (int x = first.left(); x < first.right() && !drawn; ++x)
            for (int y = first.top(); y < first.bottom() && !drawn; ++y) drawn = image.pixelColor(x, y).alpha() > 0;
        EXPECT_TRUE(drawn) << labels[1]->text();
        // Without the variable nothing is written. The picture is of the whole window, not just
        // the page, and the folder has to exist already because QImage::save creates none.
        if (const char* keep = std::getenv("HLV_PAGE_PNGS"))
            prefstest::render(*prefs().window()).save(QString::fromStdString(std::string(keep) + "/" + id + ".png"));
    }
}

// Two accounts of the first server; the address changes to a second one.
class ServerChangeOnBus : public prefstest::SignedInPrefsTest {};

TEST_F(ServerChangeOnBus, EveryAccountSignsOutAtTheServerThatIssuedItsToken) {
    // A fresh piece of a UUID in each run keeps this account apart from one that an earlier run
    // may have left behind.
    const std::string other = "segunda." + platform::uuidText().substr(0, 8) + "@exemplo.com";
    {
        // The server's lock covers just the insertion and ends with the block, before login sends
        // its request to the same server.
        std::lock_guard lock(server->mutex());
        server->addAccount(other, "senha", "Bia");
    }
    Account::shared().login(other, "senha", "");
    ASSERT_TRUE(waitUntil([&] { return Account::shared().saved().size() == 2; }, 10000));
    // The tokens are copied now because the address change empties the saved list, and they are
    // needed afterwards to tell who signed out.
    std::vector<std::string> tokens;
    for (const auto& saved : Account::shared().saved()) tokens.push_back(saved.token);

    devserver::DevServer second;
    // Port 0 lets the system choose a free one, so the second server cannot clash with the first.
    ASSERT_GT(second.start(0), 0);
    server->reset();
    prefs().show(std::string("rede"));
    enter(prefs().page(), second.base());

    // Gathers the Authorization header of each logout request a server received. Other requests to
    // the same path are passed over by looking for "logout" in the body.
    auto signOuts = [&](const devserver::DevServer& at) {
        std::vector<std::string> seen;
        for (const auto& request : at.requests())
            if (request.path == "/api/auth" && request.body.find("logout") != std::string::npos)
                seen.push_back(request.header("Authorization"));
        return seen;
    };
    ASSERT_TRUE(waitUntil([&] { return signOuts(*server).size() == 2; }, 10000));
    auto seen = signOuts(*server);
    // The two sign-outs may arrive in either order, so both lists are sorted before they are
    // compared. Equality then means one request per token, with none repeated or missing.
    std::sort(seen.begin(), seen.end());
    std::vector<std::string> expected = {"Bearer " + tokens[0], "Bearer " + tokens[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // Read after both sign-outs have reached the first server: the old tokens must not have been
    // sent to the new address.
    EXPECT_TRUE(signOuts(second).empty());
    EXPECT_TRUE(Account::shared().saved().empty());
    EXPECT_EQ(Prefs::str("server"), second.base());
    prefstest::flushDeletes();
    EXPECT_EQ(prefs().statusText(), changed);
    EXPECT_EQ(childOf<QLineEdit>(prefs().page())->text().toStdString(), second.base());
    // This account was invented by the test, so its tokens are removed here as well.
    platform::deleteAccountTokens(other);
}

}  // namespace
