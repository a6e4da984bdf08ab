/*
 * Runs a table of sync scenarios, one test per row, against the engine and a development server
 * held in the same process. Each row lists the local files, the manifest, the server's files and
 * its trash before a pass, and what each place must hold afterwards. `play` writes that state,
 * runs one pass and compares both sides, the Trash, the titles, the follow-up flag and the
 * manifest with the row. A row that counts as settled then gets a second pass, which must change
 * nothing and transfer nothing. Paths in the table use the shorthands "@" and "%c", and `key`,
 * `place` and `named` expand them before anything touches the disk or the server.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "main/sync/sync_plan.h"
#include "tests/main/sync/pass_fixture.h"

namespace passtest {
namespace {

// The digest in lowercase hex, the form in which the manifest entries below hold their etag. Both
// halves of each byte are written, so a byte of 0x0a gives "0a" and the result keeps its full 32
// characters.
std::string md5Of(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xF];
    }
    return hex;
}

// Local paths are relative to the cloud folder; "@" in front makes one relative to the
// Desktop, which is backed up in the scenarios that have one.
struct LocalFile {
    std::string path;
    std::string content;
    // Seconds before the fixture's `now`; a negative age dates the file in the future. The default
    // differs from the 600 in `Known`, so a row that wants a file untouched since the last pass
    // must give 600 itself. Ages of 1 and -3 count as still being written, while a date 400 days
    // ahead does not hold the upload back.
    int64_t age = 60;
};
// A version both sides held when they last agreed: its key, its content, the age of the local
// file then.
struct Known {
    std::string key;
    std::string content;
    // A local file given the same 600 gets the same mtime as this record, which is how a row says
    // "unchanged here".
    int64_t age = 600;
};
// The path takes the "@" shorthand too: "@plano.txt" is seeded under this Mac's backup prefix.
struct ServerFile {
    std::string path;
    std::string content;
};

// Rows use designated initializers, which must follow the order of these members, so a new field
// has to go where existing rows still compile. An expected map left out of a row means that place
// must end up empty, not that it goes unchecked: the row with the backed-up file marked gone gives
// no `serverAfter`, so the server must hold no files there.
struct Scenario {
    const char* name;
    std::vector<LocalFile> local{};
    std::vector<Known> manifest{};
    std::vector<ServerFile> server{};
    std::vector<CloudSync::Trashed> trash{};  // deleted for good ("gone") when `gone` is set
    bool gone = false;
    std::vector<std::string> excluded{};
    // Written to the preferences for every row, so the default applies even where a row says
    // nothing about it.
    std::string newFiles = "download";
    // After the pass. "%c" in a local path stands for the conflict copy's " (versão deste Mac …)".
    std::map<std::string, std::string> localAfter{};
    std::map<std::string, std::string> serverAfter{};
    std::map<std::string, std::string> trashAfter{};
    std::vector<std::string> titles{};
    bool followUp = false;
    std::map<std::string, std::string> manifestAfter{};  // key -> content it stands for ("gone" marks "gone")
    std::optional<std::string> error{};
    bool settled = true;  // a second pass changes nothing and sends nothing
};

// GoogleTest finds this overload through the namespace of `Scenario`, so it has to stay beside the
// struct. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class Scenarios : public PassTest {
protected:
    // Expands the shorthand to the key used in the account: "@nota.txt" becomes the backup base,
    // then "Mesa/nota.txt". Searching backwards from position 0 matches a prefix only, so an "@"
    // later in a name is left alone.
    std::string key(const std::string& path) const {
        return path.rfind("@", 0) == 0 ? CloudSync::backupBase() + "Mesa/" + path.substr(1) : path;
    }
    // The counterpart of `key` on disk: "@nota.txt" is the file nota.txt in the Desktop of the
    // fixture's home, and other paths lie in the cloud folder.
    fs::path place(const std::string& path) const {
        return path.rfind("@", 0) == 0 ? fs::path(home) / "Desktop" / path.substr(1) : cloud / path;
    }
    // Desktop files get their "@" back, so both folders fit in one map without two equal names
    // colliding. The Desktop is read just for rows that use it.
    std::map<std::string, std::string> localNow(bool desktop) {
        auto found = filesUnder(cloud);
        if (desktop) {
            for (const auto& [path, content] : filesUnder(fs::path(home) / "Desktop")) found["@" + path] = content;
        }
        return found;
    }

    // The order of the setup matters: files and preferences come first, then the manifest is
    // opened and filled, then the server is seeded, and the pass runs last.
    void play(const Scenario& s) {
        SCOPED_TRACE(s.name);
        // The conflict name made for "x" is "x" followed by the suffix, so dropping one character
        // leaves the suffix alone. It is built from the same `now` as the pass, otherwise the
        // expected name and the real one would differ.
        const std::string copy = SyncPlan::conflictName("x", now).substr(1);
        // Replaces the first "%c" and no later one. It serves both the files written before the
        // pass and the names expected after it, which lets a row occupy the conflict name in
        // advance.
        auto named = [&](std::string path) {
            if (auto mark = path.find("%c"); mark != std::string::npos) path.replace(mark, 2, copy);
            return path;
        };
        bool desktop = false;
        for (const auto& file : s.local) {
            write(place(named(file.path)), file.content, file.age);
            desktop = desktop || file.path[0] == '@';
        }
        // A record alone is enough to turn the backup on, even if the row has no Desktop file. An
        // "@" that appears just in `server` or `trash` does not.
        for (const auto& known : s.manifest) desktop = desktop || known.key[0] == '@';
        fs::create_directories(fs::path(home) / "Desktop");
        if (desktop) Prefs::d().set("backup", platform::StringList{"Desktop"});
        if (!s.excluded.empty()) Prefs::d().set("excluded", platform::StringList(s.excluded));
        Prefs::d().set("newFiles", s.newFiles);
        // Opening loads the records kept for this server and e-mail, so the row's entries have to
        // be added afterwards.
        engine->openManifest(Account::server(), email);
        for (const auto& known : s.manifest) {
            // The fields are strings, as in the manifest's JSON. The size counts bytes, not
            // characters, so "março" is stored as 6. With an age of 600 the mtime is now - 600,
            // equal to that of a local file of the same age.
            engine->manifest[key(known.key)] = {{"size", std::to_string(known.content.size())},
                                                {"mtime", std::to_string(now - known.age)},
                                                {"etag", md5Of(known.content)}};
        }
        for (const auto& file : s.server) seed(key(file.path), file.content);
        for (const auto& entry : s.trash) {
            // The call below works on the server's state directly instead of through a request, so
            // the test takes the server's lock itself.
            std::lock_guard lock(server->mutex());
            // `gone` holds for the row's whole trash list. The rows leave these paths out of
            // `server`, so they are known there as deleted entries and not as files.
            devserver::files::trash(*server, email, key(entry.path), entry.folder, s.gone);
        }

        // A pass that stops on an error still returns true here; the error shows in `lastError`,
        // which the next line compares.
        ASSERT_TRUE(pass());
        EXPECT_EQ(engine->lastError, s.error);

        std::map<std::string, std::string> expected;
        for (const auto& [path, content] : s.localAfter) expected[named(path)] = content;
        auto after = localNow(desktop);
        EXPECT_EQ(after, expected);
        // Unlike the local and manifest maps, the server map is compared with full account keys,
        // so a row spells out the backup base there.
        EXPECT_EQ(serverFiles(), s.serverAfter);
        EXPECT_EQ(trashed(), s.trashAfter);
        // Titles are compared in order as well. In the first row "Relatórios/março.txt" comes
        // before "b.txt", as "R" sorts before "b" by byte.
        EXPECT_EQ(host->titles(), s.titles);
        EXPECT_EQ(followUp(), s.followUp);
        std::map<std::string, std::string> remembered;
        // Turns the manifest back into the table's form, so that a mismatch prints readable paths
        // and contents instead of digests.
        for (const auto& [entryKey, entry] : engine->manifest) {
            std::string etag = entry.count("etag") ? entry.at("etag") : "";
            // The 5 is the length of "Mesa/", the one backup folder the shorthand covers.
            std::string shown = entryKey.rfind(CloudSync::backupBase(), 0) == 0
                                    ? "@" + entryKey.substr(CloudSync::backupBase().size() + 5)
                                    : entryKey;
            // Stays in place when the stored etag fits no content the row expects for this path,
            // so the comparison fails and still names the key.
            std::string content = "<other>";
            for (const auto& [path, text] : s.manifestAfter)
                if (path == shown && (md5Of(text) == etag || text == "gone")) content = text;
            if (entry.count("gone") && entry.at("gone") == "1") content = "gone";
            remembered[shown] = content;
        }
        EXPECT_EQ(remembered, s.manifestAfter);
        // No partial download is left behind.
        for (const auto& [path, content] : after) EXPECT_EQ(path.find(".hlv-"), std::string::npos) << path;

        // Rows that leave work for later end here: a conflict copy still to be sent, a file still
        // being written, or a pass that stopped on an error.
        if (!s.settled) return;
        auto serverBefore = serverFiles();
        // Forgets the first pass's requests, so the two checks at the end see those of the second
        // pass alone. They look at batches and storage downloads, which leaves the quiet pass free
        // to ask for listings.
        server->clearRequests();
        ASSERT_TRUE(pass());
        EXPECT_EQ(localNow(desktop), after);
        EXPECT_EQ(serverFiles(), serverBefore);
        EXPECT_TRUE(batches().empty());
        EXPECT_TRUE(requestsTo("GET", "/storage").empty());
    }
};

// One scenario per test, so that each runs in an account, a folder and a server state of its own.
class ScenarioTable : public Scenarios, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ScenarioTable, OnePassThenAQuietOne) {
    play(GetParam());
}

// Where a row contains "%c", the conflict suffix is filled in at run time. In the row changed on
// both sides, the local file has age 60 against the record's 600 and the server's content differs
// from "v1", so neither side matches the record. The Mac's text moves to the suffixed name, the
// cloud's comes down, and `followUp` is true because the renamed copy has not been sent yet.
const Scenario scenarios[] = {
    {.name = "new files go up, a decomposed accented name under its composed key",
     .local = {{"Relatórios/marc\u0327o.txt", "março"}, {"b.txt", "bb"}},
     .localAfter = {{"Relatórios/marc\u0327o.txt", "março"}, {"b.txt", "bb"}},
     .serverAfter = {{"Relatórios/março.txt", "março"}, {"b.txt", "bb"}},
     .titles = {"Enviado: março.txt", "Enviado: b.txt"},
     .manifestAfter = {{"Relatórios/março.txt", "março"}, {"b.txt", "bb"}}},
    {.name = "in step: nothing moves",
     .local = {{"a.txt", "v1", 600}},
     .manifest = {{"a.txt", "v1"}},
     .server = {{"a.txt", "v1"}},
     .localAfter = {{"a.txt", "v1"}},
     .serverAfter = {{"a.txt", "v1"}},
     .manifestAfter = {{"a.txt", "v1"}}},
    {.name = "the same file on both sides without a record is adopted without a transfer",
     .local = {{"a.txt", "v1"}},
     .server = {{"a.txt", "v1"}},
     .localAfter = {{"a.txt", "v1"}},
     .serverAfter = {{"a.txt", "v1"}},
     .manifestAfter = {{"a.txt", "v1"}}},
    {.name = "changed in the cloud: comes down, the old copy goes to the Trash",
     .local = {{"docs/a.txt", "v1", 600}},
     .manifest = {{"docs/a.txt", "v1"}},
     .server = {{"docs/a.txt", "versão 2"}},
     .localAfter = {{"docs/a.txt", "versão 2"}},
     .serverAfter = {{"docs/a.txt", "versão 2"}},
     .trashAfter = {{"a.txt", "v1"}},
     .titles = {"Baixado: a.txt"},
     .manifestAfter = {{"docs/a.txt", "versão 2"}}},
    {.name = "changed here: goes up over the version it replaces",
     .local = {{"a.txt", "versão 2"}},
     .manifest = {{"a.txt", "v1"}},
     .server = {{"a.txt", "v1"}},
     .localAfter = {{"a.txt", "versão 2"}},
     .serverAfter = {{"a.txt", "versão 2"}},
     .titles = {"Enviado: a.txt"},
     .manifestAfter = {{"a.txt", "versão 2"}}},
    {.name = "changed on both sides: the Mac's copy is renamed, the cloud's comes down",
     .local = {{"Relatório.pdf", "do Mac"}},
     .manifest = {{"Relatório.pdf", "v1"}},
     .server = {{"Relatório.pdf", "da nuvem"}},
     .localAfter = {{"Relatório.pdf", "da nuvem"}, {"Relatório%c.pdf", "do Mac"}},
     .serverAfter = {{"Relatório.pdf", "da nuvem"}},
     .titles = {"Mudou nos dois lados: Relatório.pdf", "Baixado: Relatório.pdf"},
     .followUp = true,
     .manifestAfter = {{"Relatório.pdf", "da nuvem"}},
     .settled = false},
    {.name = "moved on the server: the Mac's copy follows, emptied folders go",
     .local = {{"A/B/rel.pdf", "conteúdo", 600}, {"A/.DS_Store", "lixo", 600}},
     .manifest = {{"A/B/rel.pdf", "conteúdo"}},
     .server = {{"C/D/rel.pdf", "conteúdo"}},
     .localAfter = {{"C/D/rel.pdf", "conteúdo"}},
     .serverAfter = {{"C/D/rel.pdf", "conteúdo"}},
     .manifestAfter = {{"C/D/rel.pdf", "conteúdo"}}},
    {.name = "a folder deleted in the cloud goes to the Trash; its lookalike goes up again",
     .local = {{"Fotos/2024/praia.jpg", "praia", 600}, {"Fotos 2/sol.jpg", "sol", 600}},
     .manifest = {{"Fotos/2024/praia.jpg", "praia"}, {"Fotos 2/sol.jpg", "sol"}},
     .trash = {{"Fotos", true}},
     .localAfter = {{"Fotos 2/sol.jpg", "sol"}},
     .serverAfter = {{"Fotos 2/sol.jpg", "sol"}},
     .trashAfter = {{"praia.jpg", "praia"}},
     .titles = {"Apagado na nuvem: praia.jpg", "Enviado: sol.jpg"},
     .manifestAfter = {{"Fotos 2/sol.jpg", "sol"}}},
    {.name = "a file deleted for good in the cloud goes to the Trash",
     .local = {{"velho.txt", "velho", 600}, {"fica.txt", "fica", 600}},
     .manifest = {{"velho.txt", "velho"}, {"fica.txt", "fica"}},
     .server = {{"fica.txt", "fica"}},
     .trash = {{"velho.txt", false}},
     .gone = true,
     .localAfter = {{"fica.txt", "fica"}},
     .serverAfter = {{"fica.txt", "fica"}},
     .trashAfter = {{"velho.txt", "velho"}},
     .titles = {"Apagado na nuvem: velho.txt"},
     .manifestAfter = {{"fica.txt", "fica"}}},
    {.name = "a backed-up file deleted in the cloud stays, marked gone, and is not sent again",
     .local = {{"@nota.txt", "nota", 600}},
     .manifest = {{"@nota.txt", "nota"}},
     .trash = {{"@nota.txt", false}},
     .localAfter = {{"@nota.txt", "nota"}},
     .manifestAfter = {{"@nota.txt", "gone"}}},
    {.name = "a backed-up file changed here goes up over what the cloud holds",
     .local = {{"@plano.txt", "novo plano"}},
     .manifest = {{"@plano.txt", "plano"}},
     .server = {{"@plano.txt", "outro plano"}},
     .localAfter = {{"@plano.txt", "novo plano"}},
     .serverAfter = {{CloudSync::backupBase() + "Mesa/plano.txt", "novo plano"}},
     .titles = {"Enviado: plano.txt"},
     .manifestAfter = {{"@plano.txt", "novo plano"}}},
    {.name = "a file that vanished from the cloud without a trace goes up again",
     .local = {{"a.txt", "v1", 600}},
     .manifest = {{"a.txt", "v1"}},
     .localAfter = {{"a.txt", "v1"}},
     .serverAfter = {{"a.txt", "v1"}},
     .titles = {"Enviado: a.txt"},
     .manifestAfter = {{"a.txt", "v1"}}},
    {.name = "an excluded top folder neither goes up nor comes down",
     .local = {{"Privado/x.txt", "x"}, {"sub/Privado/y.txt", "y"}},
     .server = {{"Privado/z.txt", "z"}},
     .excluded = {"Privado"},
     .localAfter = {{"Privado/x.txt", "x"}, {"sub/Privado/y.txt", "y"}},
     .serverAfter = {{"Privado/z.txt", "z"}, {"sub/Privado/y.txt", "y"}},
     .titles = {"Enviado: y.txt"},
     .manifestAfter = {{"sub/Privado/y.txt", "y"}}},
    {.name = "new cloud files come down, never the backups of any Mac",
     .server = {{"novo/n.txt", "n"}, {"Backup do Mac/Outro Mac/Mesa/b.txt", "b"}},
     .localAfter = {{"novo/n.txt", "n"}},
     .serverAfter = {{"novo/n.txt", "n"}, {"Backup do Mac/Outro Mac/Mesa/b.txt", "b"}},
     .titles = {"Baixado: n.txt"},
     .manifestAfter = {{"novo/n.txt", "n"}}},
    {.name = "with new files on the web only, changes to files in step still come down",
     .local = {{"a.txt", "v1", 600}},
     .manifest = {{"a.txt", "v1"}},
     .server = {{"a.txt", "v2"}, {"novo.txt", "n"}},
     .newFiles = "web",
     .localAfter = {{"a.txt", "v2"}},
     .serverAfter = {{"a.txt", "v2"}, {"novo.txt", "n"}},
     .trashAfter = {{"a.txt", "v1"}},
     .titles = {"Baixado: a.txt"},
     .manifestAfter = {{"a.txt", "v2"}}},
    {.name = "deleted here stays deleted while the cloud's version is the same",
     .manifest = {{"apagado.txt", "v1"}},
     .server = {{"apagado.txt", "v1"}},
     .serverAfter = {{"apagado.txt", "v1"}},
     .manifestAfter = {{"apagado.txt", "v1"}}},
    {.name = "deleted here comes back once the cloud's version changed",
     .manifest = {{"apagado.txt", "v1"}},
     .server = {{"apagado.txt", "v2"}},
     .localAfter = {{"apagado.txt", "v2"}},
     .serverAfter = {{"apagado.txt", "v2"}},
     .titles = {"Baixado: apagado.txt"},
     .manifestAfter = {{"apagado.txt", "v2"}}},
    {.name = "a file still being written waits; one dated far in the future goes up",
     .local = {{"escrevendo.txt", "e", 1}, {"agora.txt", "a", -3}, {"futuro.txt", "f", -86400 * 400}},
     .localAfter = {{"escrevendo.txt", "e"}, {"agora.txt", "a"}, {"futuro.txt", "f"}},
     .serverAfter = {{"futuro.txt", "f"}},
     .titles = {"Enviado: futuro.txt"},
     .followUp = true,
     .manifestAfter = {{"futuro.txt", "f"}},
     .settled = false},
    {.name = "a taken conflict name stops the pass and loses nothing",
     .local = {{"a.txt", "do Mac"}, {"a%c.txt", "cópia anterior"}},
     .manifest = {{"a.txt", "v1"}},
     .server = {{"a.txt", "da nuvem"}},
     .localAfter = {{"a.txt", "do Mac"}, {"a%c.txt", "cópia anterior"}},
     .serverAfter = {{"a.txt", "da nuvem"}},
     .manifestAfter = {{"a.txt", "v1"}},
     .error = "A sincronização parou. Tento de novo em instantes.",
     .settled = false},
};

// The generated tests are numbered by position in the array, so inserting a row shifts the numbers
// of those after it; the row's name is the stable way to find one.
INSTANTIATE_TEST_SUITE_P(Pass, ScenarioTable, ::testing::ValuesIn(scenarios));

}  // namespace
}  // namespace passtest
