// The drive node played from the website's side: the data folder's "hd" shared through the node
// of this process, then listed, downloaded from, written to, refused a link that leads outside,
// and asked for a file while the folder is away.

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "main/account/prefs.h"
#include "main/node/hd_node.h"
#include "main/selfcheck/cases.h"
#include "main/selfcheck/drive_site.h"
#include "platform/loop/loop.h"

using nlohmann::json;

namespace {

// Shares `root` through the node and gives the share's id. The node of a program that was never
// started holds no shares yet: the saved ones are loaded first, so that adding this one keeps
// them in "hdShares". A root shared by an earlier run keeps its id, and the loop starts anyway.
std::string share(HDNode& node, const std::string& root) {
    return platform::onMainSync([&] {
        if (node.shares.empty()) {
            if (auto stored = Prefs::d().dataFor("hdShares"))
                node.shares = HDNode::decodeShares(*stored).value_or(std::vector<HDNode::Share>{});
        }
        bool shared = std::any_of(node.shares.begin(), node.shares.end(),
                                  [&](const HDNode::Share& held) { return held.path == root; });
        node.add(root);
        if (shared) node.restart();
        for (const auto& held : node.shares)
            if (held.path == root) return held.id;
        return std::string();
    });
}

}  // namespace

void driveCases(Harness& check, const CheckValues& values, HDNode& node, const std::string& block) {
    const std::string root = values.shareRoot;
    const std::string away = root + "-fora";
    const std::string secret = values.dataFolder() + "/segredo.txt";

    check.begin("HD: caminho não escapa da pasta");
    Harness::write(root + "/Filmes/corte.mov", "filme", 60);
    Harness::write(secret, "segredo", 60);
    // Left from an earlier run, the link is the same link.
    (void)::symlink(secret.c_str(), (root + "/atalho").c_str());
    check.ok("HD: caminho não escapa da pasta", !HDNode::resolve(root, "../segredo.txt") &&
                                                    !HDNode::resolve(root, "atalho") &&
                                                    HDNode::resolve(root, "Filmes").has_value());

    check.begin("HD aparece no site");
    const std::string id = share(node, root);
    check.pause(0.9);
    DriveSite site(check);
    check.ok("HD aparece no site", !id.empty() && site.find(id));

    check.begin("HD: lista pastas");
    json listed = site.ask("list", "");
    auto items = listed.find("items");
    bool folder =
        items != listed.end() && items->is_array() &&
        std::all_of(items->begin(), items->end(), [](const json& item) { return item.is_object(); }) &&
        std::any_of(items->begin(), items->end(), [](const json& item) { return item.value("n", json()) == "Filmes"; });
    check.ok("HD: lista pastas", folder);

    check.begin("HD: baixa arquivo");
    json got = site.ask("get", "Filmes/corte.mov");
    check.ok("HD: baixa arquivo", check.downloads(check.address(got), "filme"));

    check.begin("HD: guarda sem sobrescrever");
    // Only a name that was free before the request proves that the node picked it.
    bool taken = Harness::exists(root + "/Filmes/corte 2.mov");
    json put = site.ask("put", "Filmes", json{{"name", "corte.mov"}, {"size", 6}});
    check.ok("HD: guarda sem sobrescrever", !taken && put.value("state", json()) == "done" &&
                                                Harness::read(root + "/Filmes/corte 2.mov") == "chegou" &&
                                                Harness::read(root + "/Filmes/corte.mov") == "filme");

    check.begin("HD: atalho para fora é recusado");
    json outside = site.ask("get", "atalho");
    check.ok("HD: atalho para fora é recusado", outside.value("state", json()) == "err");

    check.begin("HD desconectado: o site avisa e guarda o pedido");
    Harness::create(root + "/grande.mov", block);
    check.move(root, away);
    platform::onMainSync([&] { node.restart(); });
    check.pause(1.5);
    json held = site.request("get", "grande.mov");
    bool kept = held.value("off", json()) == "hd" && held.contains("job");
    // Back before the line: a failed check leaves no folder away for the next run to trip on.
    check.move(away, root);
    check.ok("HD desconectado: o site avisa e guarda o pedido", kept);

    check.begin("HD voltou: o pedido termina sozinho, inteiro");
    platform::onMainSync([&] { node.restart(); });
    json back = site.ask("get", "grande.mov");
    check.ok("HD voltou: o pedido termina sozinho, inteiro", check.downloads(check.address(back), block));
}
