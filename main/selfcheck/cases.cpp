/*
 * Drives the running app as its user would, then compares what the disk, the server and the sync
 * engine show. `runCases` picks the stretches, and an exception from a failed check ends the run.
 * Cases build on one another: files written or uploaded by one are changed, removed or looked for
 * by later ones, so their order matters. The usual step changes one side, waits for a whole pass
 * with `check.sync()` and reads the other side. Preferences and the signed-in profile are reached
 * on the main thread through `platform::onMainSync`.
 */
#include "main/selfcheck/cases.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "main/account/account.h"
#include "main/account/cloud_root.h"
#include "main/account/prefs.h"
#include "main/app/app.h"
#include "main/node/hd_node.h"
#include "main/sync/cloud_sync.h"
#include "platform/loop/loop.h"
#include "platform/task/task.h"
#include "shared/api_error.h"

using nlohmann::json;

namespace {

// The "files" array of a reply, empty when there is none.
json filesOf(const json& reply) {
    auto files = reply.is_object() ? reply.find("files") : reply.end();
    return files != reply.end() && files->is_array() ? *files : json::array();
}

}  // namespace

std::string testBlock(size_t size) {
    std::string block(size, '\0');
    // Marks one byte in every 4096: k = 1 puts 31 at offset 4096, k = 9 puts 279 mod 256 = 23 at
    // offset 36864. Mark 0 is itself zero, and a size of 0 writes nothing.
    for (size_t k = 0; k * 4096 < size; ++k) block[k * 4096] = static_cast<char>((31 * k) % 256);
    return block;
}

int runCases(Harness& check, const CheckValues& values, App& app, Stretch from) {
    return check.guarded([&] {
        // Stretches compare in declaration order, so `from` = `transfer` skips the first two and
        // runs the rest; the last one has no test because no value skips it.
        if (from <= Stretch::account) accountCases(check, values);
        if (from <= Stretch::server) serverCases(check, values);
        // Built once, held until the drive checks are done with it.
        const std::string block = from <= Stretch::drive ? testBlock() : std::string();
        if (from <= Stretch::transfer) transferCases(check, values, block);
        if (from <= Stretch::drive) {
            // `fail` throws, so `*node` below is reached only with a real node.
            auto node = std::dynamic_pointer_cast<HDNode>(app.node);
            if (!node) check.fail("O nó de HD não está neste app.");
            driveCases(check, values, *node, block);
        }
        lastCases(check, values, *app.assistant, *app.updater);
    });
}

void accountCases(Harness& check, const CheckValues& values) {
    Account& account = check.account();
    const std::string root = values.cloudRoot + "/";

    // 1. A wrong password is refused and signs nobody in.
    check.begin("senha errada");
    // A login that returns is the failure here and reaches `ok` with false. Only an `APIError`
    // counts as the refusal; an exception of another type leaves the case and is reported by
    // `guarded`.
    try {
        account.login(values.email, wrongPassword, "");
        check.ok("senha errada", false);
    } catch (const APIError& refusal) {
        bool signedIn = platform::onMainSync([&] { return account.signedIn(); });
        check.ok("senha errada recusada: " + refusal.message, !signedIn);
    }

    // 2. The right one signs in, with the profile loaded.
    check.begin("entra na conta");
    // A login that returns true wants a further code, and none is given here, so such an account
    // fails the case.
    bool needsCode = check.fatal([&] { return account.login(values.email, values.password, ""); });
    auto [email, quota] = platform::onMainSync([&] { return std::make_pair(account.me.email, account.me.quota); });
    check.ok("entra na conta", !needsCode && email == values.email && quota > 0);

    // 3. The list of accounts is the user's alone.
    check.begin("conta guardada só para este usuário");
    // An exact match over all twelve mode bits: 0640 fails, and so does 0400.
    check.ok("conta guardada só para este usuário", check.permissions(account.file()) == 0600);

    check.makeFolder(values.cloudRoot);
    platform::onMainSync([&] { setCloudRoot(values.email, values.cloudRoot); });

    // 4.
    check.begin("envia arquivos novos");
    Harness::write(root + "Projetos/ol\u00e1 mundo.txt", "v1", 60);
    Harness::write(root + "b.txt", "bbb", 60);
    check.sync();
    bool sent = check.web("Projetos/ol\u00e1 mundo.txt") == "v1";
    auto error = check.lastError();
    check.ok("envia arquivos novos", sent && (!error || error->empty()));

    // 5.
    check.begin("baixa o que chegou pela web");
    check.up("da-web.txt", "web");
    check.sync();
    check.ok("baixa o que chegou pela web", Harness::read(root + "da-web.txt") == "web");

    // 6.
    check.begin("envia o alterado");
    // Dated 30 seconds back where the first write was 60, so the modification time moves forward
    // along with the content.
    Harness::write(root + "b.txt", "local novo", 30);
    check.sync();
    check.ok("envia o alterado", check.web("b.txt") == "local novo");

    // 7.
    check.begin("atualiza o que mudou na nuvem");
    check.up("b.txt", "da web 2");
    check.sync();
    check.ok("atualiza o que mudou na nuvem", Harness::read(root + "b.txt") == "da web 2");

    // 8. Changed on both sides: the server's version keeps the name, the Mac's goes beside it.
    check.begin("mudou nos dois lados: ficam as duas versões");
    // Both edits come before the next requested pass, so that it meets a file changed on each
    // side.
    check.up("b.txt", "lado nuvem");
    Harness::write(root + "b.txt", "lado mac", 20);
    check.sync();
    check.pause(2.3);
    check.sync();
    // Stays "?" when no copy turns up; reading that name gives "" and the case fails. `list`
    // returns composed names, so the search text matches however the disk spells its accents.
    std::string copy = "?";
    for (const auto& name : check.list(values.cloudRoot)) {
        if (name.find("versão deste Mac") != std::string::npos) {
            copy = name;
            break;
        }
    }
    check.ok("mudou nos dois lados: ficam as duas versões",
             Harness::read(root + "b.txt") == "lado nuvem" && Harness::read(root + copy) == "lado mac");

    // 9. A pass that failed could not have brought the file back: it must also end well.
    check.begin("apagar no computador não apaga na nuvem nem volta sozinho");
    check.remove(root + "da-web.txt");
    check.sync();
    error = check.lastError();
    check.ok("apagar no computador não apaga na nuvem nem volta sozinho",
             !Harness::exists(root + "da-web.txt") && (!error || error->empty()));

    // 10.
    check.begin("continua na nuvem");
    check.ok("continua na nuvem", check.web("da-web.txt") == "web");

    // 11. Whatever the user had excluded before comes back afterwards, failed check or not.
    check.begin("pasta desmarcada não sincroniza");
    auto before = platform::onMainSync([] {
        // Nothing stored is kept apart from a stored value, so that the restore can remove the key
        // instead of writing one the user never had.
        auto value = Prefs::d().stored("excluded") ? Prefs::d().object("excluded") : std::nullopt;
        Prefs::d().set("excluded", platform::StringList{"Projetos"});
        return value;
    });
    Harness::write(root + "Projetos/novo.txt", "x", 60);
    check.sync();
    auto excluded = check.web("Projetos/novo.txt");
    // Restored ahead of `ok`, which throws when the check fails.
    platform::onMainSync([&] {
        if (before) {
            Prefs::d().set("excluded", *before);
        } else {
            Prefs::d().remove("excluded");
        }
    });
    // Three outcomes count as not uploaded: no content from `web`, an empty body, or a body
    // containing "Não existe".
    check.ok("pasta desmarcada não sincroniza",
             !excluded || excluded->empty() || excluded->find("Não existe") != std::string::npos);

    // 12.
    check.begin("arquivo grande em partes");
    // 70 MiB: 70 × 1048576 = 73400320 bytes.
    constexpr size_t large = 73400320;
    Harness::write(root + "grande.bin", std::string(large, '\x09'), 60);
    check.sync();
    std::optional<json> size;
    for (const auto& file : filesOf(check.call("files?all=sync"))) {
        if (file.is_object() && file.value("path", json()) == "grande.bin") {
            // Taken from the server's listing, so nothing is downloaded; a missing "size" becomes
            // null and fails the integer test below.
            size = file.value("size", json());
            break;
        }
    }
    check.ok("arquivo grande em partes",
             size && size->is_number_integer() && size->get<int64_t>() == static_cast<int64_t>(large));

    // 13.
    check.begin("não reenvia o que já está igual");
    check.sync();
    auto shown = check.progress();
    error = check.lastError();
    check.ok("não reenvia o que já está igual", !shown && (!error || error->empty()));

    // 14. The engine refuses a vanished folder and does not make it again.
    check.begin("pasta desaparecida: avisa e não recria");
    const std::string away = values.cloudRoot + "-x";
    check.move(values.cloudRoot, away);
    check.sync();
    error = check.lastError();
    // Tested before the real folder is moved back, while a folder at this path could only be a
    // newly made one.
    bool refused = error && !error->empty() && !Harness::exists(values.cloudRoot);
    check.ok("pasta desaparecida: avisa e não recria", refused);
    check.move(away, values.cloudRoot);
}

void serverCases(Harness& check, const CheckValues& values) {
    const std::string root = values.cloudRoot + "/";

    // 15.
    check.begin("chegou no computador");
    check.up("apagar/a.txt", "apagar isto");
    check.up("velho.txt", "conteudo unico do velho");
    check.sync();
    check.ok("chegou no computador",
             Harness::read(root + "apagar/a.txt") == "apagar isto" && !Harness::read(root + "velho.txt").empty());

    check.pause(4);
    check.call("files", json{{"action", "delete"}, {"path", "apagar"}, {"folder", true}});
    // Both website edits go before a single pass, whose result cases 16 and 17 read without
    // syncing again.
    check.call("files", json{{"action", "move"}, {"path", "velho.txt"}, {"to", "nomes/novo.txt"}});
    check.sync();

    // 16.
    check.begin("apagado no site sai do computador (vai para o Lixo)");
    check.ok("apagado no site sai do computador (vai para o Lixo)", !Harness::exists(root + "apagar"));

    // 17.
    check.begin("renomeado no site muda de nome no computador");
    check.ok(
        "renomeado no site muda de nome no computador",
        !Harness::exists(root + "velho.txt") && Harness::read(root + "nomes/novo.txt") == "conteudo unico do velho");

    // 18.
    check.begin("o que foi apagado não sobe de novo");
    check.sync();
    bool again = false;
    for (const auto& file : filesOf(check.call("files?all=sync"))) {
        if (!file.is_object() || !file.contains("path") || !file["path"].is_string()) continue;
        const std::string path = file["path"];
        // `rfind` at position 0 is a prefix test: "apagar" and "apagar/a.txt" match, "x/apagar"
        // does not.
        if (path.rfind("apagar", 0) == 0 || path == "velho.txt") again = true;
    }
    check.ok("o que foi apagado não sobe de novo", !again);

    // 19. Only a file that arrived can prove that it leaves again.
    check.begin("lixeira esvaziada também vale");
    check.up("purga.txt", "some de vez");
    check.sync();
    bool arrived = Harness::read(root + "purga.txt") == "some de vez";
    check.pause(4);
    check.call("files", json{{"action", "delete"}, {"path", "purga.txt"}});
    // Purged right after the delete and ahead of the requested pass, so the local copy has to go
    // with the trash already emptied.
    check.call("files", json{{"action", "purge"}});
    check.sync();
    check.ok("lixeira esvaziada também vale", arrived && !Harness::exists(root + "purga.txt"));
}
